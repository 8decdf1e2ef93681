// Quoting texts for messages the way users of this command line see them: "double quoted" with
// escapes, 'x' for a single character, and [`a` `b`] for a list of words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zovi::cli {

// Double quotes around the text; \" and \\ inside; \n, \t and the like for controls; \xNN for a
// byte that is not well-formed UTF-8; \uNNNN for a code point that cannot be printed.
std::string Quote(std::string_view text);

// Single quotes around one character, escaped like Quote (a single quote becomes \').
std::string QuoteChar(char32_t c);

// Back-quotes when the text can stand between them unchanged, else Quote.
std::string Backquote(std::string_view text);

// "[`a` `b`]": every word back-quoted where possible, separated by spaces, in square brackets.
std::string QuoteList(const std::vector<std::string>& words);

}  // namespace zovi::cli
