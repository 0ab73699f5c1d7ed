/*
 * Turns an error's kind and text into the message that fetch_file passes on in its failures.
 */
#include "fetch/http_error.hpp"

#include <fmt/format.h>

namespace vm::fetch {

std::string HttpError::display() const {
    switch (kind) {
        case Kind::BadUrl:
            return fmt::format("unusable URL: {}", text);
        case Kind::Connect:
            return fmt::format("could not connect: {}", text);
        case Kind::Stalled:
            // text is left out here and for Cancelled, which get raises without one.
            return "the server stopped sending data";
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Tls:
            return fmt::format("secure connection failed: {}", text);
        case Kind::Protocol:
            return fmt::format("unexpected response: {}", text);
        case Kind::Io:
            // Stands alone, as it may already be a system error text.
            return text;
    }
    return text;
}

}  // namespace vm::fetch
