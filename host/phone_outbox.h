// Text messages on Linux: nothing is sent; each message is appended to an outbox file in the
// data folder, one line per message:
//   <international|national> TAB <address> TAB <text>
// in UTF-8, with backslash, tab, CR and LF in the address and text written as \\ \t \r \n, and
// every other control byte and broken UTF-8 as the console shows them (\xNN, host/console.h):
// the file is for a person to read, and is held to its cap (host/person_file.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace host {

class PersonFile;

inline constexpr const char* kOutboxFileName = "outbox.txt";

enum class SmsAddressType : int { International = 1, National = 2 };

class SmsOutbox {
public:
    explicit SmsOutbox(std::string dataDir);
    ~SmsOutbox();
    SmsOutbox(const SmsOutbox&) = delete;
    SmsOutbox& operator=(const SmsOutbox&) = delete;

    // Opens the outbox for appending; false when it cannot be opened (no data folder, no rights).
    bool Open();
    // Appends one message and flushes it; false when it could not be written whole.
    bool Send(SmsAddressType type, std::u16string_view address, std::u16string_view text);
    void Close();

    static std::string FormatLine(SmsAddressType type, std::u16string_view address,
                                  std::u16string_view text);

private:
    std::string path;
    std::unique_ptr<PersonFile> file;
};

}  // namespace host
