// Test tool: ends with an access violation. Run under the tests' Wine prefix it must exit with a
// failure status: if it "passes", the prefix's debugger hook turns crashes into success.
#include <cstdlib>

int main(int argc, char**) {
  volatile int* nowhere = argc > 100 ? static_cast<int*>(std::malloc(4)) : nullptr;
  *nowhere = 1;
  return 0;
}
