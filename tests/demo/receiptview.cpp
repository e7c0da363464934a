// receiptview: shows what a simulated printer received (a recording of simprinter --record):
// the commands, decoded and explained, without the status requests, and beside them the paper as
// it would come out of the printer.
//
//   receiptview --model ZEB-M21 [--columns 42] FILE
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "paperview.h"
#include "status.h"
#include "tokenizer.h"

int main(int argc, char** argv) {
  try {
    // The paper holds UTF-8 (full-width and underlined characters): bytes out as they are.
    _setmode(_fileno(stdout), _O_BINARY);
    std::string model, file;
    int columns = 42;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) model = argv[++i];
      else if (std::strcmp(argv[i], "--columns") == 0 && i + 1 < argc) columns = std::atoi(argv[++i]);
      else if (file.empty() && argv[i][0] != '-') file = argv[i];
      else file.clear(), model.clear(), i = argc;
    }
    if (model.empty() || file.empty() || columns < 1) {
      std::fprintf(stderr, "usage: receiptview --model KEY [--columns N] FILE\n");
      return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "receiptview: cannot read %s\n", file.c_str());
      return 1;
    }
    const printersim::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto commands = printersim::tokenize(printersim::findModel(model).family, bytes);
    size_t requests = 0;
    for (const auto& c : commands) requests += paperview::isStatusRequest(c) ? 1 : 0;

    std::vector<std::string> left = paperview::listing(commands);
    left.insert(left.begin(), {"What the printer received, decoded", "(" + std::to_string(bytes.size()) +
                                   " bytes; " + std::to_string(requests) + " status requests left out)", ""});
    std::vector<std::string> right = paperview::paper(commands, columns);
    right.insert(right.begin(), {"The paper (" + std::to_string(columns) + " columns)", "", ""});
    for (const std::string& line : paperview::sideBySide(left, right)) std::printf("%s\n", line.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "receiptview: %s\n", e.what());
    return 1;
  }
}
