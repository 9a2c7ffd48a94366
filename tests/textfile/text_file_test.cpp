// Which files become texts and how, and which are refused with the file named.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTextCodec>

#include <filesystem>
#include <optional>
#include <string>

#include "service_fixture.h"
#include "text_file.h"

namespace {

QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// Without a BOM of the codec's own: the cases add theirs.
QByteArray encoded(const char* codec, const QString& text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForName(codec)->fromUnicode(text.constData(), text.size(), &state);
}

// "第一章" and 𠀀 (U+20000, outside GBK: four bytes in GB18030).
const QString chapter = QString::fromUtf8("第一章𠀀。\n");

TEST(DecodeText, WhatIsLoadedAndWhatIsRefused)
{
    const std::string no_encoding = "文件“a.txt”不是 UTF-8、UTF-16 或 GB18030 编码的文本";
    const std::string cut_utf8 = "文件“a.txt”是 UTF-8 文本，但末尾的字符不完整，文件可能没有下载或保存完整";
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<std::string> text;  // nothing: refused with `refusal`
        std::string refusal;
    } cases[] = {
        {"UTF-8", bytes("第一章𠀀。\n"), "第一章𠀀。\n", {}},
        {"UTF-8 with BOM", bytes("\xEF\xBB\xBF第一章𠀀。\n"), "第一章𠀀。\n", {}},
        {"UTF-16 LE with BOM", QByteArray("\xFF\xFE", 2) + encoded("UTF-16LE", chapter), "第一章𠀀。\n", {}},
        {"UTF-16 BE with BOM", QByteArray("\xFE\xFF", 2) + encoded("UTF-16BE", chapter), "第一章𠀀。\n", {}},
        {"GB18030 outside GBK", encoded("GB18030", chapter), "第一章𠀀。\n", {}},
        {"mixed line ends", bytes("一\r\n二\r三\n四\r\n"), "一\n二\n三\n四\n", {}},
        {"empty", QByteArray(), "", {}},
        {"tab and form feed", bytes("一\t二\f"), "一\t二\f", {}},
        {"invalid bytes", bytes("第一章\xFF\xFF\x80"), std::nullopt, no_encoding},
        // A download cut short: the first bytes of its last character, which are often also GB18030.
        {"UTF-8 cut after a character's first byte", bytes("第一章\xE7"), std::nullopt, cut_utf8},
        {"UTF-8 cut inside a character", bytes("第一章\xE7\xAC"), std::nullopt, cut_utf8},
        {"UTF-8 cut inside a four-byte character", bytes("第一章\xF0\xA0\x80"), std::nullopt, cut_utf8},
        {"UTF-8 with BOM cut inside a character", bytes("\xEF\xBB\xBF第一章\xE7\xAC"), std::nullopt, cut_utf8},
        {"ASCII cut inside its first other character", bytes("Chapter 1\xE7"), std::nullopt, cut_utf8},
        {"UTF-16 cut inside a character", QByteArray("\xFF\xFE", 2) + encoded("UTF-16LE", chapter).chopped(1),
         std::nullopt, "文件“a.txt”是 UTF-16 文本，但末尾的字符不完整，文件可能没有下载或保存完整"},
        {"UTF-8 cut after invalid bytes", bytes("第一章\xFF\xE7"), std::nullopt, no_encoding},
        // A GB18030 text whose last character starts as UTF-8 would: GB18030 as before.
        {"GB18030 ASCII then one character", encoded("GB18030", QString::fromUtf8("Chapter 1 绗")), "Chapter 1 绗", {}},
        {"GB18030 ending like cut UTF-8", encoded("GB18030", QString::fromUtf8("第一章绗")), "第一章绗", {}},
        {"UTF-16 with a lone surrogate", QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6), std::nullopt, no_encoding},
        {"NUL", bytes(std::string("一\0二", 7)), std::nullopt, "文件“a.txt”含有 NUL 字节，不是文本文件"},
        {"NUL in UTF-16", QByteArray("\xFF\xFE\x41\x00\x00\x00", 6), std::nullopt,
         "文件“a.txt”含有控制字符，不是文本文件"},
        {"escape sequences", bytes("\x1b[31m红"), std::nullopt, "文件“a.txt”含有控制字符，不是文本文件"},
        {"10 MB + 1", QByteArray(10 * 1024 * 1024 + 1, 'a'), std::nullopt, "文件“a.txt”大于 10 MB，不能作为文本合成"},
    };
    for (const auto& [name, input, text, refusal] : cases) {
        const textfile::TextFile decoded = textfile::decode_text(input, "a.txt");
        EXPECT_EQ(decoded.text, text) << name;
        EXPECT_EQ(decoded.refusal, text ? std::string() : refusal) << name;
    }
}

TEST(ReadTextFile, RefusesWhatIsNoReadableFile)
{
    const test_support::TempWorkDir dir;
    std::filesystem::create_directory("chapters");
    test_support::write_file("secret.txt", "你好");
    std::filesystem::permissions("secret.txt", std::filesystem::perms::none);
    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    test_support::write_file("big.txt", std::string(10 * 1024 * 1024 + 1, 'a'));
    test_support::write_file("ok.txt", "第一章\r\n");

    const std::pair<std::string, std::string> refused[] = {
        {"chapters", "文件“chapters”是一个文件夹，不是文本文件"},
        {"missing.txt", "文件“missing.txt”无法打开：No such file or directory"},
        {"pipe.txt", "文件“pipe.txt”不是普通文件"},
        {"big.txt", "文件“big.txt”大于 10 MB，不能作为文本合成"},
    };
    for (const auto& [path, refusal] : refused) {
        const textfile::TextFile file = textfile::read_text_file(path);
        EXPECT_EQ(file.text, std::nullopt) << path;
        EXPECT_EQ(file.refusal, refusal) << path;
    }
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_EQ(textfile::read_text_file("secret.txt").refusal, "文件“secret.txt”无法打开：Permission denied");
    }
    EXPECT_EQ(textfile::read_text_file("ok.txt").text, "第一章\n");
}

}  // namespace
