// Standard output of this process collected in a file while a capture lives, for the tests that
// check what the program prints (and that no secret is among it).
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class StdoutCapture {
public:
    explicit StdoutCapture(const std::filesystem::path& file);
    ~StdoutCapture();  // standard output goes back where it went before
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and reads back what was printed.
    std::string text();

private:
    void restore();
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace test_support
