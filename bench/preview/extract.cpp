// preview_extract FILE: writes the preview text of FILE to standard output,
// or the failure to standard error with exit status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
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
  std::string data(static_cast<std::size_t>(in.seekg(0, std::ios::end).tellg()), '\0');
  in.seekg(0).read(data.data(), static_cast<std::streamsize>(data.size()));
  const qb::preview::DocumentPreview preview = qb::preview::Document(argv[1], data);
  if (!preview.status) {
    std::cerr << preview.status.error().text() << "\n";
    return 1;
  }
  const std::string& text =
      preview.result.kind == qb::preview::Kind::kRtf ? preview.result.plain_text : preview.result.text;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
