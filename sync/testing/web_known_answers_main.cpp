// Writes the web client's known answers (web/testdata/known_answers.json):
//   web_known_answers FILE
#include <fstream>
#include <iostream>

#include "base/json/writer.h"
#include "sync/testing/web_known_answers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: web_known_answers FILE\n";
    return 2;
  }
  auto answers = qb::sync::testing::MakeWebKnownAnswers();
  // A generation error is carried into `text`, so a single branch reports either failure with exit
  // status 1.
  auto text = answers ? qb::json::Marshal(*answers) : qb::Result<std::string>(std::unexpected(answers.error()));
  if (!text) {
    std::cerr << text.error().text() << "\n";
    return 1;
  }
  // A failed open also shows at the flush check, because the stream is left in a failed state.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text << "\n";
  if (!out.flush()) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
