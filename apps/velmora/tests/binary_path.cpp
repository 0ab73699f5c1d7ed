// The built program's path, kept in this one small object so the other test objects hold no path
// of the build folder.
const char* velmora_binary_path() {
    return VELMORA_BINARY;
}
