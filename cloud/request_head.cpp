/*
 * Reads a request head with Beast and decides, before any body byte is read, whether to refuse the
 * request, where it goes and how large a body to read. PrepareParser must run on the parser before
 * the head is parsed. HeadOf then copies the parsed head, and JudgeHead uses both the parser and
 * that copy.
 */
#include "cloud/request_head.h"

#include <algorithm>
#include <cctype>

#include "cloud/messages.h"
#include "protocol/limits.h"

namespace qb::cloud {

namespace http = boost::beast::http;

void PrepareParser(RequestParser& parser) {
  parser.header_limit(static_cast<uint32_t>(kMaxHeaderBytes));
  // The parser's limit is the largest body limit of any endpoint; the endpoint's own limit is
  // checked afterwards by Service::CheckHead.
  parser.body_limit(std::max(protocol::kMaxPacketBody, protocol::kMaxChunkBody));
}

HttpRequest HeadOf(const RequestParser& parser) {
  const auto& in = parser.get();
  HttpRequest r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& field : in) {
    std::string name(field.name_string());
    // Names are lowercased so lookups such as "authorization" match whatever case the client sent.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(std::move(name), std::string(field.value()));
  }
  return r;
}

HeadVerdict JudgeHead(const Service& service, const RequestParser& parser, const HttpRequest& head) {
  HeadVerdict verdict;
  // This runs first, so a chunked request is refused with 411 even when its path is unknown.
  if (parser.chunked() || parser.get().count(http::field::transfer_encoding) > 0) {
    verdict.refusal = ErrorAnswer(411, codes::kLengthRequired);
    return verdict;
  }
  // A head without Content-Length declares a body of zero bytes.
  verdict.body_bytes = parser.content_length().value_or(0);
  verdict.route = Service::Match(head);
  verdict.refusal = service.CheckHead(head, verdict.route, verdict.body_bytes);
  // A body above kUncheckedBody, e.g. 65537 bytes, is read only after Service::CheckCaller has
  // passed.
  verdict.check_caller_first = verdict.body_bytes > kUncheckedBody;
  return verdict;
}

}  // namespace qb::cloud
