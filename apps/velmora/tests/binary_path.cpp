// The built program's path and the folder of the program tests' sources (their stored files), kept in
// this one small object so the other test objects hold no path of the build or source folder.
const char* velmora_binary_path() {
    return VELMORA_BINARY;
}

const char* velmora_tests_source_dir() {
    return VELMORA_TESTS_SOURCE_DIR;
}
