// The executable that owns the tests' precompiled header (cmake/Velmora.cmake, VM_PCH); it does nothing.
int main() {
    return 0;
}
