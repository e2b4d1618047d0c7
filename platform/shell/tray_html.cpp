// The choices a notification's HTML offers: link targets and the texts
// its forms submit. A small tag scanner; the bubble's HTML is simple and
// only tags and their attributes matter here.
#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>

#include "device_tray.h"

namespace {

// One parsed tag. ReadTag appends to attrs and sets closing but never resets them, so each call
// needs a fresh Tag.
struct Tag {
    std::wstring name;  // lower case, without '/'
    bool closing = false;
    std::vector<std::pair<std::wstring, std::wstring>> attrs;
    size_t end = 0;  // just after '>'

    // Null tells a missing attribute from an empty one: a bare "checked" is found, with an empty
    // value. The first of several equal names wins. The key must be given in lower case, because
    // ReadTag stores names that way.
    const std::wstring* Attr(const wchar_t* key) const {
        for (const auto& a : attrs)
            if (a.first == key) return &a.second;
        return nullptr;
    }
    std::wstring Get(const wchar_t* key) const {
        const std::wstring* v = Attr(key);
        return v != nullptr ? *v : std::wstring();
    }
};

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// Replaces character references in attribute values and option texts. What it does not recognise
// stays as written: the '&' is copied and the scan goes on with the next character, so "&foo;"
// comes out unchanged.
std::wstring Decode(const std::wstring& s) {
    static const std::map<std::wstring, wchar_t> named = {
        {L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", 0xA0}};
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != L'&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(L';', i);
        // A semicolon more than 10 characters after the '&' is taken as ordinary punctuation. For
        // "&quot;" the distance is 5.
        if (semi == std::wstring::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        std::wstring ent = s.substr(i + 1, semi - i - 1);
        wchar_t ch = 0;
        if (!ent.empty() && ent[0] == L'#') {
            // "&#65;" skips one character and reads base 10, "&#x41;" skips two and reads base 16;
            // both give 'A'. A value of 0 or one above 0x10FFFF leaves ch at 0, which means not
            // recognised.
            bool hex = ent.size() > 1 && (ent[1] == L'x' || ent[1] == L'X');
            unsigned long v = std::wcstoul(ent.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            if (v > 0 && v <= 0x10FFFF) ch = static_cast<wchar_t>(v);
        } else {
            auto it = named.find(Lower(ent));
            if (it != named.end()) ch = it->second;
        }
        if (ch == 0) {
            out += s[i];
            continue;
        }
        out += ch;
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = semi;
    }
    return out;
}

// The tag starting at html[i] == '<'; false for what is not a tag.
bool ReadTag(const std::wstring& html, size_t i, Tag* tag) {
    // On failure the tag may be partly filled and end is not set, so the caller must discard it.
    // ParseHtml then resumes one character after the '<'.
    size_t p = i + 1;
    if (p < html.size() && html[p] == L'/') {
        tag->closing = true;
        ++p;
    }
    size_t start = p;
    while (p < html.size() && (std::iswalnum(static_cast<wint_t>(html[p])))) ++p;
    // A name must follow directly, so "a < b" and "<!DOCTYPE" are not tags.
    if (p == start) return false;
    tag->name = Lower(html.substr(start, p - start));
    for (;;) {
        while (p < html.size() && std::iswspace(static_cast<wint_t>(html[p]))) ++p;
        // The text ended before '>'. An unclosed quote ends here as well, since its value runs to
        // the end of the text.
        if (p >= html.size()) return false;
        if (html[p] == L'>') {
            tag->end = p + 1;
            return true;
        }
        // Skipping the slash lets "<br/>" and "<input checked />" end normally.
        if (html[p] == L'/') {
            ++p;
            continue;
        }
        size_t ks = p;
        while (p < html.size() && !std::iswspace(static_cast<wint_t>(html[p])) && html[p] != L'=' && html[p] != L'>' &&
               html[p] != L'/')
            ++p;
        std::wstring key = Lower(html.substr(ks, p - ks));
        while (p < html.size() && std::iswspace(static_cast<wint_t>(html[p]))) ++p;
        std::wstring value;
        if (p < html.size() && html[p] == L'=') {
            ++p;
            while (p < html.size() && std::iswspace(static_cast<wint_t>(html[p]))) ++p;
            // Inside quotes a '>' or a space belongs to the value. An unquoted value ends at
            // either of them but keeps slashes, so href=/a/b is read whole.
            if (p < html.size() && (html[p] == L'"' || html[p] == L'\'')) {
                wchar_t q = html[p++];
                size_t vs = p;
                while (p < html.size() && html[p] != q) ++p;
                value = html.substr(vs, p - vs);
                if (p < html.size()) ++p;
            } else {
                size_t vs = p;
                while (p < html.size() && !std::iswspace(static_cast<wint_t>(html[p])) && html[p] != L'>') ++p;
                value = html.substr(vs, p - vs);
            }
        }
        // A stray '=' gives an empty key. It has been consumed by now, so the loop moves on and
        // nothing is stored.
        if (!key.empty()) tag->attrs.emplace_back(key, Decode(value));
    }
}

// One control of a form. With multi set, options and chosen say what is submitted; otherwise value
// is submitted, if include is true. An unchecked checkbox is kept with include false.
struct Field {
    std::wstring name;
    std::vector<std::wstring> options;  // radio values or select options
    size_t chosen = 0;                  // index into options; options.size() when none
    std::wstring value;                 // text, hidden, checked box
    bool multi = false;                 // radio group or select
    bool include = true;
};

struct Form {
    std::wstring action;
    std::vector<Field> fields;
    std::vector<std::pair<std::wstring, std::wstring>> submits;

    // Finds the group that a further radio button of the same name joins. The pointer is good only
    // until fields grows.
    Field* Group(const std::wstring& name) {
        for (auto& f : fields)
            if (f.multi && f.name == name) return &f;
        return nullptr;
    }

    // Builds action?name=value&name=value in document order, leaving out controls without a name.
    // changed, which must point into this form's fields, is submitted with option in place of its
    // own choice. With action "x", a text field a=1 and a select b of {2,3}, the default is
    // "x?a=1&b=2", and changing b to option 1 gives "x?a=1&b=3".
    std::wstring Submit(const Field* changed, size_t option, const std::pair<std::wstring, std::wstring>* button) const {
        std::wstring q;
        auto add = [&](const std::wstring& n, const std::wstring& v) {
            if (n.empty()) return;
            if (!q.empty()) q += L"&";
            q += n + L"=" + v;
        };
        for (const auto& f : fields) {
            if (f.multi) {
                size_t pick = &f == changed ? option : f.chosen;
                // A group without a choice has chosen equal to options.size(), so it adds nothing.
                // The same test covers a select without options.
                if (pick < f.options.size()) add(f.name, f.options[pick]);
            } else if (f.include) {
                add(f.name, f.value);
            }
        }
        if (button != nullptr) add(button->first, button->second);
        return action + L"?" + q;
    }
};

void AddUnique(std::vector<std::wstring>* v, const std::wstring& s) {
    if (std::find(v->begin(), v->end(), s) == v->end()) v->push_back(s);
}

}  // namespace

namespace device::tray {

// Works in two passes: the scan collects links and forms, then each form is expanded into the
// strings it can submit. The expansion has to wait, because a later control changes every
// submission of its form.
HtmlChoices ParseHtml(const std::wstring& html) {
    HtmlChoices out;
    std::vector<Form> forms;
    Form* form = nullptr;
    // Kept as an index because pushing another field may move the vector's elements and would
    // leave a pointer dangling. SIZE_MAX means no select is open, and fails the range check at the
    // option branch.
    size_t select = SIZE_MAX;  // index into form->fields
    bool optionSelected = false;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] != L'<') continue;
        if (html.compare(i, 4, L"<!--") == 0) {
            size_t e = html.find(L"-->", i + 4);
            if (e == std::wstring::npos) break;
            // Leaves i on the comment's '>', and the loop steps past it. Tags inside a comment are
            // thus never read, and an unclosed comment ends the scan.
            i = e + 2;
            continue;
        }
        Tag tag;
        if (!ReadTag(html, i, &tag)) continue;
        i = tag.end - 1;
        if (tag.closing) {
            if (tag.name == L"form") form = nullptr;
            if (tag.name == L"select") select = SIZE_MAX;
            continue;
        }
        if (tag.name == L"a") {
            if (const std::wstring* href = tag.Attr(L"href")) AddUnique(&out.links, *href);
        } else if (tag.name == L"form") {
            forms.emplace_back();
            form = &forms.back();
            form->action = tag.Get(L"action");
            select = SIZE_MAX;
        } else if (form != nullptr && tag.name == L"input") {
            std::wstring type = Lower(tag.Get(L"type"));
            std::wstring name = tag.Get(L"name");
            bool checked = tag.Attr(L"checked") != nullptr;
            if (type == L"radio") {
                Field* g = form->Group(name);
                if (g == nullptr) {
                    form->fields.push_back(Field{name, {}, 0, L"", true, true});
                    g = &form->fields.back();
                    // Marks a group with nothing checked. options.size() cannot serve yet because
                    // the group is still growing; with a 0 here the first button would look
                    // checked. The value is replaced after the scan.
                    g->chosen = static_cast<size_t>(-1);
                }
                g->options.push_back(tag.Get(L"value"));
                // The last checked button wins, whereas for a select the first selected option
                // does.
                if (checked) g->chosen = g->options.size() - 1;
            } else if (type == L"checkbox") {
                // A checkbox without a value submits "on", as in HTML.
                const std::wstring* v = tag.Attr(L"value");
                form->fields.push_back(Field{name, {}, 0, v != nullptr ? *v : L"on", false, checked});
            } else if (type == L"submit") {
                form->submits.emplace_back(name, tag.Get(L"value"));
            } else if (type != L"button" && type != L"reset" && type != L"image") {
                form->fields.push_back(Field{name, {}, 0, tag.Get(L"value"), false, true});
            }
        } else if (form != nullptr && tag.name == L"select") {
            // chosen starts at 0, so a select submits its first option unless another is marked
            // selected.
            form->fields.push_back(Field{tag.Get(L"name"), {}, 0, L"", true, true});
            select = form->fields.size() - 1;
            optionSelected = false;
        } else if (form != nullptr && select < form->fields.size() && tag.name == L"option") {
            Field* sel = &form->fields[select];
            std::wstring value;
            if (const std::wstring* v = tag.Attr(L"value")) {
                value = *v;
            } else {
                // Without a value attribute the option submits its text: everything up to the next
                // '<', decoded and trimmed. For blank text the first erase removes all of it and
                // the second has nothing left to do.
                size_t e = html.find(L'<', tag.end);
                value = Decode(html.substr(tag.end, e == std::wstring::npos ? std::wstring::npos : e - tag.end));
                value.erase(0, value.find_first_not_of(L" \t\r\n"));
                value.erase(value.find_last_not_of(L" \t\r\n") + 1);
            }
            sel->options.push_back(value);
            if (tag.Attr(L"selected") != nullptr && !optionSelected) {
                sel->chosen = sel->options.size() - 1;
                optionSelected = true;
            }
        }
    }
    for (auto& f : forms) {
        out.hasForm = true;
        for (auto& field : f.fields)
            if (field.multi && field.chosen == static_cast<size_t>(-1)) field.chosen = field.options.size();
        std::wstring def = f.Submit(nullptr, 0, nullptr);
        // formChoices is empty only for the first form, so that form supplies the default
        // submission; later forms just add choices.
        if (out.formChoices.empty()) out.defaultSubmission = def;
        AddUnique(&out.formChoices, def);
        // Varies one group at a time while the others keep their defaults, so combinations of two
        // changes are not offered. Groups of 3 and 2 options give at most 5 strings here, not 6.
        for (const auto& field : f.fields)
            if (field.multi)
                for (size_t k = 0; k < field.options.size(); ++k) AddUnique(&out.formChoices, f.Submit(&field, k, nullptr));
        // A submit button adds its own name and value to the defaults.
        for (const auto& b : f.submits) AddUnique(&out.formChoices, f.Submit(nullptr, 0, &b));
    }
    return out;
}

}  // namespace device::tray
