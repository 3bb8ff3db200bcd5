// The executable that the verifier test signs, and that the process-start test runs: it writes
// the arguments after the first, one per line in brackets, to the file named by the first
// (through a temporary name, so that the file appears complete).
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::string temporary = std::string(argv[1]) + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return 1;
  for (int i = 2; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
  if (std::fclose(out) != 0) return 1;
  return std::rename(temporary.c_str(), argv[1]) == 0 ? 0 : 1;
}
