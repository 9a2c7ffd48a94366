// Reading a text the user gives as a file: a BOM decides (UTF-8, UTF-16 LE/BE); otherwise valid
// UTF-8 is UTF-8, and bytes that decode cleanly as GB18030 are GB18030; anything else is refused
// with a reason naming the file, and a text cut inside its last character is refused as cut
// short. Line ends become LF.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>

namespace textfile {

// Larger files are no texts a user composes.
inline constexpr std::size_t largest_text_file = 10 * 1024 * 1024;

struct TextFile {
    std::optional<std::string> text;  // UTF-8, line ends LF; nothing when the file is refused
    std::string refusal;              // why, naming the file
};

// `name` is how the user named the file; it appears in the refusal.
TextFile decode_text(const QByteArray& bytes, const std::string& name);

// Reads `path` without blocking on a pipe and no further than the bound, then decodes it.
TextFile read_text_file(const std::string& path);

// Standard input, with the same bound and decoding; `name` stands for it in a refusal.
TextFile read_standard_input(const std::string& name);

}  // namespace textfile
