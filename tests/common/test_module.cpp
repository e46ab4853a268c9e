// Loaded by the device access tests through the path mapping.
extern "C" __attribute__((visibility("default"))) int bsp_common_test_module_answer() {
    return 42;
}
