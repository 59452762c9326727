// preview_extract FILE: writes the preview text of FILE to standard output,
// or the failure to standard error with exit status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "preview/document.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: preview_extract FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const qb::preview::DocumentPreview preview = qb::preview::Document(argv[1], data);
  if (!preview.status) {
    std::cerr << preview.status.error().text() << "\n";
    return 1;
  }
  std::cout << preview.result.text << preview.result.plain_text;
  return 0;
}
