#include "text_file.h"

#include <QString>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace textfile {
namespace {

TextFile refused(const std::string& name, const std::string& why)
{
    return {std::nullopt, "文件“" + name + "”" + why};
}

// What a codec made of the bytes.
struct Decoded {
    QString text;
    bool clean = false;      // every byte used up by valid sequences
    bool cut_short = false;  // valid but for an incomplete sequence at the end, left undecoded
};

// Not every codec counts what it replaced, so the text must also give the same bytes back; the
// UTF-16 codecs pass a lone surrogate through, hence the last check.
Decoded decode_with(QTextCodec* codec, const QByteArray& bytes)
{
    QTextCodec::ConverterState to_text(QTextCodec::IgnoreHeader);
    Decoded decoded{codec->toUnicode(bytes.constData(), bytes.size(), &to_text)};
    QTextCodec::ConverterState to_bytes(QTextCodec::IgnoreHeader);
    const QByteArray again = codec->fromUnicode(decoded.text.constData(), decoded.text.size(), &to_bytes);
    const bool valid = to_text.invalidChars == 0 && again == bytes.left(bytes.size() - to_text.remainingChars) &&
                       decoded.text.isValidUtf16();
    decoded.clean = valid && to_text.remainingChars == 0;
    decoded.cut_short = valid && to_text.remainingChars > 0;
    return decoded;
}

// The text of the bytes, or why there is none.
struct Decoding {
    std::optional<QString> text;
    std::string refusal{};
};

Decoding decoding_of(const Decoded& decoded, const char* codec)
{
    if (decoded.clean)
        return {decoded.text};
    if (decoded.cut_short)
        return {std::nullopt, std::string("是 ") + codec + " 文本，但末尾的字符不完整，文件可能没有下载或保存完整"};
    return {std::nullopt, "不是 UTF-8、UTF-16 或 GB18030 编码的文本"};
}

bool holds_non_ascii(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
}

struct ByteOrderMark {
    const char* bytes;
    int length;
    const char* codec;
    const char* shown;  // the encoding's name for the user
};

// Longest first, so that no mark is taken for a shorter one it begins with.
constexpr ByteOrderMark byte_order_marks[] = {
    {"\xEF\xBB\xBF", 3, "UTF-8", "UTF-8"},
    {"\xFF\xFE", 2, "UTF-16LE", "UTF-16"},
    {"\xFE\xFF", 2, "UTF-16BE", "UTF-16"},
};

// UTF-8 cut inside its last character (a download cut short) is told as such rather than read as
// GB18030, which such bytes often also are. When all before the cut is ASCII, the bytes are as
// likely a GB18030 text ending in one Chinese character, and a clean GB18030 reading wins.
Decoding decode_any(const QByteArray& bytes)
{
    for (const ByteOrderMark& mark : byte_order_marks)
        if (bytes.startsWith(QByteArray::fromRawData(mark.bytes, mark.length)))
            return decoding_of(decode_with(QTextCodec::codecForName(mark.codec), bytes.mid(mark.length)), mark.shown);
    const Decoded utf8 = decode_with(QTextCodec::codecForName("UTF-8"), bytes);
    if (utf8.clean || (utf8.cut_short && holds_non_ascii(utf8.text)))
        return decoding_of(utf8, "UTF-8");
    const Decoded gb18030 = decode_with(QTextCodec::codecForName("GB18030"), bytes);
    return gb18030.clean ? decoding_of(gb18030, "GB18030") : decoding_of(utf8, "UTF-8");
}

// Tab, line feed, form feed and carriage return are the only controls a text holds.
bool looks_binary(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const ushort code = c.unicode();
        return (code < 0x20 && code != '\t' && code != '\n' && code != '\f' && code != '\r') || code == 0x7F;
    });
}

std::string with_lf_line_ends(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.toStdString();
}

std::string error_text(int error)
{
    return std::strerror(error);
}

struct Bytes {
    QByteArray data;
    std::string problem;  // empty when `data` holds it all
};

// Reads at most one byte over the bound, so that a larger input is told apart without reading it.
Bytes read_bounded(int fd)
{
    Bytes read;
    char buffer[65536];
    while (read.data.size() <= static_cast<int>(largest_text_file)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read.problem = "无法读取：" + error_text(errno);
            return read;
        }
        if (got == 0)
            return read;
        read.data.append(buffer, static_cast<int>(got));
    }
    read.problem = "大于 10 MB，不能作为文本合成";
    return read;
}

TextFile decode_read(const Bytes& read, const std::string& name)
{
    if (!read.problem.empty())
        return refused(name, read.problem);
    return decode_text(read.data, name);
}

}  // namespace

TextFile decode_text(const QByteArray& bytes, const std::string& name)
{
    if (bytes.size() > static_cast<int>(largest_text_file))
        return refused(name, "大于 10 MB，不能作为文本合成");
    if (bytes.contains('\0') && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF"))
        return refused(name, "含有 NUL 字节，不是文本文件");
    const Decoding decoding = decode_any(bytes);
    if (!decoding.text)
        return refused(name, decoding.refusal);
    if (looks_binary(*decoding.text))
        return refused(name, "含有控制字符，不是文本文件");
    return {with_lf_line_ends(*decoding.text), {}};
}

TextFile read_text_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refused(path, "无法打开：" + error_text(errno));
    struct stat status {};
    TextFile file;
    if (::fstat(fd, &status) != 0)
        file = refused(path, "无法读取：" + error_text(errno));
    else if (S_ISDIR(status.st_mode))
        file = refused(path, "是一个文件夹，不是文本文件");
    else if (!S_ISREG(status.st_mode))
        file = refused(path, "不是普通文件");
    else
        file = decode_read(read_bounded(fd), path);
    ::close(fd);
    return file;
}

TextFile read_standard_input(const std::string& name)
{
    return decode_read(read_bounded(STDIN_FILENO), name);
}

}  // namespace textfile
