#pragma once

// Hostile variants of a valid document, for every reader of documents from outside: each
// case puts its pieces into a document that is read as usual, and comes with a harmless
// twin (the same pieces without what makes them hostile) that the reader accepts.

#include <string>
#include <vector>

namespace UlmosHostileXml
{
struct Pieces
{
    std::string prolog;              // before the root element
    std::string attribute;           // the value of an extra attribute of the root element
    std::string content;             // at the start of the root element's content
    std::string rootAttributes = {}; // raw attribute text after the root element's name
};

struct Case
{
    const char* label;
    Pieces hostile;
    Pieces harmless;
};

inline std::string repeated(const std::string& text, int count)
{
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// Nested elements inside the root: `levels` of them make the document levels + 1 deep.
inline std::string nested(int levels) { return repeated("<a>", levels) + repeated("</a>", levels); }

inline std::string billionLaughs()
{
    std::string dtd = "<!DOCTYPE x [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i)
    {
        const auto previous = "&l" + std::to_string(i - 1) + ";";
        dtd += "<!ENTITY l" + std::to_string(i) + " \"" + repeated(previous, 10) + "\">";
    }
    return dtd + "]>";
}

// An element named `name` with `count` attributes a0="" a1="" ...
inline std::string withAttributes(const std::string& name, int count)
{
    std::string element = "<" + name;
    for (int i = 0; i < count; ++i)
        element += " a" + std::to_string(i) + "=\"\"";
    return element + "/>";
}

// `count` empty elements, each of its own name (n0, n1, ...).
inline std::string distinctNames(int count)
{
    std::string elements;
    for (int i = 0; i < count; ++i)
        elements += "<n" + std::to_string(i) + "/>";
    return elements;
}

// `groups` elements, each holding `children` empty elements.
inline std::string groups(int groups, int children)
{
    return repeated("<g>" + repeated("<b/>", children) + "</g>", groups);
}

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        // Entities from a document type declaration.
        { "entity naming an undeclared entity", { "<!DOCTYPE x [<!ENTITY a \"&xa;\">]>", "&a;", "" }, { "", "a", "" } },
        { "entity whose text finds its own ampersand",
          { "<!DOCTYPE x [<!ENTITY n \"ab;&c\">]>", "&n;", "" },
          { "", "ab;", "" } },
        { "entity expanding a billion times", { billionLaughs(), "&l9;", "" }, { "", "ha", "" } },
        { "external entity", { "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]>", "", "&e;" }, { "", "", "e" } },
        { "parameter entity", { "<!DOCTYPE x [<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;]>", "", "" }, { "", "", "" } },
        { "document type without declarations", { "<!DOCTYPE x>", "", "" }, { "<!-- x -->", "", "" } },

        // Malformed UTF-8: overlong forms of 'A' and of a zero byte, surrogates, code points
        // beyond the last, stray and cut-off sequences.
        { "overlong two-byte form", { "", "\xc1\x81", "" }, { "", "A", "" } },
        { "64 overlong pairs", { "", repeated("\xc1\x81", 64), "" }, { "", repeated("A", 64), "" } },
        { "200 overlong pairs", { "", repeated("\xc1\x81", 200), "" }, { "", repeated("A", 200), "" } },
        { "100000 overlong pairs", { "", repeated("\xc1\x81", 100000), "" }, { "", repeated("A", 100000), "" } },
        { "overlong pair in text", { "", "", "\xc1\x81" }, { "", "", "A" } },
        { "overlong pair in a tag name", { "", "", "<\xc1\x81/>" }, { "", "", "<A/>" } },
        { "overlong pair in a comment", { "", "", "<!-- \xc1\x81 -->" }, { "", "", "<!-- A -->" } },
        { "overlong pair before the root", { "<!-- \xc1\x81 -->", "", "" }, { "<!-- A -->", "", "" } },
        { "overlong zero byte", { "", "\xc0\x80", "" }, { "", "", "" } },
        { "overlong three-byte form", { "", "\xe0\x81\x81", "" }, { "", "A", "" } },
        { "overlong four-byte form", { "", "\xf0\x80\x81\x81", "" }, { "", "A", "" } },
        { "surrogate half", { "", "\xed\xa0\x80", "" }, { "", "\xe2\x82\xac", "" } },
        { "beyond the last code point", { "", "\xf4\x90\x80\x80", "" }, { "", "\xf4\x8f\xbf\xbf", "" } },
        { "stray continuation byte", { "", "\x80", "" }, { "", "A", "" } },
        { "cut-off sequence", { "", "\xe2\x82", "" }, { "", "\xe2\x82\xac", "" } },
        { "byte that never starts a sequence", { "", "\xff", "" }, { "", "A", "" } },

        // Nesting: the root and 256 levels below it are one level too many.
        { "one level too deep", { "", "", nested(256) }, { "", "", nested(255) } },
        { "nesting deep enough to overflow a recursive parser", { "", "", nested(200000) }, { "", "", nested(255) } },

        // Names none of our documents uses: the framework's value trees turn a "base64:"
        // attribute into binary data of the size its text gives ("-1." and huge sizes abort).
        { "base64 attribute of size -1", { "", "", "", "base64:x=\"-1.\"" }, { "", "", "", "x=\"-1.\"" } },
        { "base64 attribute of 2 GB", { "", "", "", "base64:x=\"2147483647.\"" }, { "", "", "", "x=\"2147483647.\"" } },
        { "eight base64 attributes of 1 GB",
          { "", "", "",
            "base64:a=\"1000000000.\" base64:b=\"1000000000.\" base64:c=\"1000000000.\" base64:d=\"1000000000.\" "
            "base64:e=\"1000000000.\" base64:f=\"1000000000.\" base64:g=\"1000000000.\" base64:h=\"1000000000.\"" },
          { "", "", "",
            "a=\"1000000000.\" b=\"1000000000.\" c=\"1000000000.\" d=\"1000000000.\" "
            "e=\"1000000000.\" f=\"1000000000.\" g=\"1000000000.\" h=\"1000000000.\"" } },
        { "base64 attribute of a child", { "", "", "<b base64:x=\"-1.\"/>" }, { "", "", "<b x=\"-1.\"/>" } },
        { "colon in an element name", { "", "", "<n:b/>" }, { "", "", "<nb/>" } },
        { "namespace declaration", { "", "", "", "xmlns=\"urn:x\"" }, { "", "", "", "ns=\"urn:x\"" } },
        { "namespace prefix declaration", { "", "", "", "xmlns:n=\"urn:x\"" }, { "", "", "", "n=\"urn:x\"" } },

        // Sizes: the root holds one child of its own; an element up to each limit is read.
        { "children beyond the limit", { "", "", repeated("<b/>", 4096) }, { "", "", repeated("<b/>", 4095) } },
        { "text pieces beyond the limit",
          { "", "", repeated("<b/>t", 2048) },
          { "", "", repeated("<b/>t", 2047) + "<b/>" } },
        { "attributes beyond the limit", { "", "", withAttributes("b", 65) }, { "", "", withAttributes("b", 64) } },
        { "too many different names", { "", "", distinctNames(256) }, { "", "", distinctNames(200) } },
        { "too many nodes", { "", "", groups(3, 4000) }, { "", "", groups(2, 4000) } },
        { "too many nodes counting attributes",
          { "", "", repeated(withAttributes("b", 64), 130) },
          { "", "", repeated(withAttributes("b", 64), 100) } },
    };
    return table;
}

// The document with the pieces put in: the prolog before the root element (whose tag
// starts with rootTagStart), the attribute after the root's name, the content after the
// root's start tag.
inline std::string withPieces(const std::string& document, const Pieces& pieces, const std::string& rootTagStart)
{
    auto text = document;
    const auto root = text.find(rootTagStart);
    if (root == std::string::npos)
        return {};

    const auto startTagEnd = text.find('>', root);
    text.insert(startTagEnd + 1, pieces.content);

    if (! pieces.attribute.empty())
        text.insert(text.find_first_of(" />", root + 1), " x=\"" + pieces.attribute + "\"");
    if (! pieces.rootAttributes.empty())
        text.insert(text.find_first_of(" />", root + 1), " " + pieces.rootAttributes);

    text.insert(root, pieces.prolog);
    return text;
}
} // namespace UlmosHostileXml
