#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::sync {

// An answer of the cloud service that was not a success: a cloud-kind error
// with the HTTP status and the service's (or the client's own) code. Its
// text is the user-facing one for the code.
Error CloudError(int status, std::string code);

// The user-facing text of a cloud error.
std::string CloudErrorText(int status, std::string_view code);

// True when the first cloud error in the chain of `error` has this status
// and code.
bool IsCloudError(const Error& error, int status, std::string_view code);

}  // namespace qb::sync
