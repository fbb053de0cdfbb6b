// Any body the version request brings back (a captive portal, a truncated or hostile file): the
// parsers never crash, and what they return keeps their promises.
#include "FuzzCheck.h"
#include "UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The same decoding the worker applies to a response: read whole through a stream. (Decoding the
    // bare bytes instead makes JUCE 7.0.5 look one byte past a body that is only a byte-order mark.)
    juce::MemoryInputStream response (data, size, false);
    const auto body = response.readEntireStreamAsString();
    const juce::String siteUrl ("https://quorvane.example/");

    UpdateCheck::looksLikeHtml (body);

    const auto latest = UpdateCheck::parseLatestVersion (body);
    FUZZ_CHECK (!UpdateCheck::isNewerVersion (latest, latest));
    if (UpdateCheck::isNewerVersion (latest, "1.0.0"))
        FUZZ_CHECK (!UpdateCheck::isNewerVersion ("1.0.0", latest));

    // The body's lines as versions of their own: the rule is never both ways round.
    const auto lines = juce::StringArray::fromLines (body);
    for (int i = 0; i + 1 < lines.size() && i < 16; ++i)
        FUZZ_CHECK (!(UpdateCheck::isNewerVersion (lines[i], lines[i + 1]) &&
                      UpdateCheck::isNewerVersion (lines[i + 1], lines[i])));

    const auto notice = UpdateCheck::parseNotice (body, siteUrl);
    if (notice.text.isEmpty())
        FUZZ_CHECK (notice.link.isEmpty());
    else
        FUZZ_CHECK (notice.link.isNotEmpty());
    FUZZ_CHECK (!notice.text.containsAnyOf ("\r\n"));

    return 0;
}
