#include "host/phone_outbox.h"

#include "host/console.h"
#include "host/person_file.h"
#include "host/utf.h"

namespace host {

namespace {

// Tab and line end separate the fields and the messages; the other control bytes are shown as
// the console shows them. A backslash of the text is doubled, so a single one always begins an
// escape.
std::string Escaped(std::u16string_view text)
{
    std::string out;
    for (char c : Utf16ToUtf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out.push_back(c); break;
        }
    }
    return ConsoleSafeText(out);
}

}  // namespace

SmsOutbox::SmsOutbox(std::string dataDir)
{
    path = dataDir.empty() ? std::string(kOutboxFileName)
                           : dataDir + (dataDir.back() == '/' ? "" : "/") + kOutboxFileName;
}

SmsOutbox::~SmsOutbox()
{
    Close();
}

bool SmsOutbox::Open()
{
    Close();
    file = std::make_unique<PersonFile>(path);
    if (!file->IsOpen())
        file.reset();
    return file != nullptr;
}

std::string SmsOutbox::FormatLine(SmsAddressType type, std::u16string_view address,
                                  std::u16string_view text)
{
    std::string line = type == SmsAddressType::International ? "international" : "national";
    line += '\t';
    line += Escaped(address);
    line += '\t';
    line += Escaped(text);
    line += '\n';
    return line;
}

bool SmsOutbox::Send(SmsAddressType type, std::u16string_view address, std::u16string_view text)
{
    if (file == nullptr) {
        return false;
    }
    return file->Append(FormatLine(type, address, text));
}

void SmsOutbox::Close()
{
    file.reset();
}

}  // namespace host
