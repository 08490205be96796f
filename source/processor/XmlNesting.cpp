#include "processor/XmlNesting.h"

#include <algorithm>
#include <cstring>

namespace Dorveko::XmlNesting
{
namespace
{
// The scan follows the parser's grammar: comments and processing instructions may stand
// wherever it skips white space, quotes matter only inside start tags, and a declaration
// ends where its angle brackets balance. It may count levels the parser would refuse,
// never fewer than the parser would enter.
class NestingScanner
{
public:
    explicit NestingScanner(const juce::String& text) : p(text.getCharPointer()) {}

    bool exceeds(int limit)
    {
        int depth = 0;

        while (! p.isEmpty())
        {
            if (*p != '<')
                ++p;
            else if (skipIgnorable())
                continue;
            else if (startsWith("<![CDATA["))
                skipPast("]]>");
            else if (startsWith("</"))
            {
                depth = std::max(0, depth - 1);
                skipPast(">");
            }
            else if (startsWith("<!"))
                skipDeclaration();
            else if (readStartTagOpensLevel() && ++depth > limit)
                return true;
        }

        return false;
    }

private:
    bool startsWith(const char* prefix) const
    {
        return p.compareUpTo(juce::CharPointer_ASCII(prefix), (int) std::strlen(prefix)) == 0;
    }

    void skipPast(const char* terminator)
    {
        const auto length = (int) std::strlen(terminator);
        while (! p.isEmpty() && ! startsWith(terminator))
            ++p;
        if (! p.isEmpty())
            p += length;
    }

    // Comments and processing instructions, wherever the parser skips white space.
    bool skipIgnorable()
    {
        const char* terminator = startsWith("<!--") ? "-->" : startsWith("<?") ? "?>" : nullptr;
        if (terminator == nullptr)
            return false;

        skipPast(terminator);
        return true;
    }

    void skipDeclaration()
    {
        ++p;
        for (int open = 1; open > 0 && ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            open += c == '<' ? 1 : c == '>' ? -1 : 0;
        }
    }

    // From the '<' of a start tag to just past its '>': true unless it closes itself.
    bool readStartTagOpensLevel()
    {
        ++p;
        juce::juce_wchar quote = 0, previous = 0;

        while (! p.isEmpty())
        {
            if (quote == 0 && skipIgnorable())
                continue;

            const auto c = p.getAndAdvance();
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                return previous != '/';
            }
            previous = c;
        }

        return false;
    }

    juce::String::CharPointerType p;
};
} // namespace

bool exceedsDepth(const juce::String& text, int limit) { return NestingScanner(text).exceeds(limit); }
bool hasInstructionAfterDeclaration(const juce::String& text)
{
    auto rest = text.trimStart();
    if (rest.startsWith("<?"))
        rest = rest.fromFirstOccurrenceOf("?>", false, false);
    return rest.contains("<?");
}

} // namespace Dorveko::XmlNesting
