// The object that owns the libraries' precompiled header (cmake/Velmora.cmake, VM_PCH); it holds no code.
