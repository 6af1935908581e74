// Keeps the test-support library non-empty before its builders exist.
namespace vq_test_support { int anchor = 0; }
