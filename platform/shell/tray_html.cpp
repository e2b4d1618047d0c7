// A notification's HTML: what its bubble shows (words, breaks, links and
// radio buttons) and the choices it offers (link targets and the texts its
// forms submit). A small tag scanner; the bubble's HTML is simple.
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

std::wstring Decode(const std::wstring& s) {
    static const std::map<std::wstring, wchar_t> named = {{L"amp", L'&'},  {L"lt", L'<'},    {L"gt", L'>'},
                                                          {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", 0xA0}};
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != L'&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(L';', i);
        if (semi == std::wstring::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        std::wstring ent = s.substr(i + 1, semi - i - 1);
        wchar_t ch = 0;
        if (!ent.empty() && ent[0] == L'#') {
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

using device::tray::HtmlDocument;
using device::tray::HtmlField;
using device::tray::HtmlForm;
using device::tray::HtmlRun;

HtmlField* Group(HtmlForm* form, const std::wstring& name) {
    for (auto& f : form->fields)
        if (f.multi && f.name == name) return &f;
    return nullptr;
}

std::wstring Submit(const HtmlForm& form, const std::vector<size_t>& picks,
                    const std::pair<std::wstring, std::wstring>* button) {
    std::wstring q;
    auto add = [&](const std::wstring& n, const std::wstring& v) {
        if (n.empty()) return;
        if (!q.empty()) q += L"&";
        q += n + L"=" + v;
    };
    for (size_t i = 0; i < form.fields.size(); ++i) {
        const HtmlField& f = form.fields[i];
        if (f.multi) {
            size_t pick = i < picks.size() && picks[i] < f.options.size() ? picks[i] : f.chosen;
            if (pick < f.options.size()) add(f.name, f.options[pick]);
        } else if (f.include) {
            add(f.name, f.value);
        }
    }
    if (button != nullptr) add(button->first, button->second);
    return form.action + L"?" + q;
}

void AddUnique(std::vector<std::wstring>* v, const std::wstring& s) {
    if (std::find(v->begin(), v->end(), s) == v->end()) v->push_back(s);
}

bool IsBlock(const std::wstring& name) {
    static const wchar_t* const kBlocks[] = {L"p",  L"div", L"tr", L"li", L"h1",    L"h2",   L"h3",         L"h4",
                                             L"h5", L"h6",  L"ul", L"ol", L"table", L"form", L"blockquote", L"center"};
    for (const wchar_t* b : kBlocks)
        if (name == b) return true;
    return false;
}

// Builds the runs as the reader meets text and tags.
class Runs {
public:
    explicit Runs(HtmlDocument* doc) : doc_(doc) {}

    void Text(const std::wstring& raw, bool bold, int link) {
        std::wstring text = Decode(raw);
        std::wstring word;
        auto flush = [&] {
            if (word.empty()) return;
            HtmlRun r;
            r.kind = HtmlRun::Word;
            r.text = word;
            r.space = space_ && !AtLineStart();
            r.bold = bold;
            r.link = link;
            doc_->runs.push_back(std::move(r));
            word.clear();
            space_ = false;
        };
        for (wchar_t c : text) {
            if (c != 0xA0 && std::iswspace(static_cast<wint_t>(c))) {
                flush();
                space_ = true;
            } else {
                word += c;
            }
        }
        flush();
    }
    void Break(HtmlRun::Kind kind) {
        space_ = false;
        if (doc_->runs.empty()) return;
        HtmlRun& last = doc_->runs.back();
        if (last.kind == HtmlRun::Paragraph) return;
        if (last.kind == HtmlRun::Break && kind == HtmlRun::Paragraph) {
            last.kind = HtmlRun::Paragraph;
            return;
        }
        HtmlRun r;
        r.kind = kind;
        doc_->runs.push_back(r);
    }
    void Radio(int form, int field, int option) {
        HtmlRun r;
        r.kind = HtmlRun::Radio;
        r.form = form;
        r.field = field;
        r.option = option;
        doc_->runs.push_back(r);
        space_ = false;
    }

private:
    bool AtLineStart() const {
        return doc_->runs.empty() || doc_->runs.back().kind == HtmlRun::Break ||
               doc_->runs.back().kind == HtmlRun::Paragraph;
    }
    HtmlDocument* doc_;
    bool space_ = false;
};

}  // namespace

namespace device::tray {

HtmlDocument ReadHtml(const std::wstring& html) {
    HtmlDocument doc;
    Runs runs(&doc);
    int form = -1;             // index into doc.forms while inside a form
    size_t select = SIZE_MAX;  // index into the form's fields while inside a list
    bool optionSelected = false;
    int bold = 0;
    int link = -1;
    int hidden = 0;  // inside a list, a title, a script or a style: no text shows
    std::wstring raw;
    auto flush = [&] {
        if (hidden == 0 && !raw.empty()) runs.Text(raw, bold > 0, link);
        raw.clear();
    };
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] != L'<') {
            raw += html[i];
            continue;
        }
        if (html.compare(i, 4, L"<!--") == 0) {
            flush();
            size_t e = html.find(L"-->", i + 4);
            if (e == std::wstring::npos) break;
            i = e + 2;
            continue;
        }
        Tag tag;
        if (!ReadTag(html, i, &tag)) {
            raw += html[i];
            continue;
        }
        flush();
        i = tag.end - 1;
        const std::wstring& name = tag.name;
        bool hides = name == L"select" || name == L"title" || name == L"script" || name == L"style";
        if (tag.closing) {
            if (hides && hidden > 0) --hidden;
            if (name == L"form") form = -1;
            if (name == L"select") select = SIZE_MAX;
            if ((name == L"b" || name == L"strong") && bold > 0) --bold;
            if (name == L"a") link = -1;
            if (IsBlock(name)) runs.Break(HtmlRun::Paragraph);
            continue;
        }
        if (hides) ++hidden;
        if (IsBlock(name)) runs.Break(HtmlRun::Paragraph);
        if (name == L"br") {
            runs.Break(HtmlRun::Break);
        } else if (name == L"b" || name == L"strong") {
            ++bold;
        } else if (name == L"a") {
            link = -1;
            if (const std::wstring* href = tag.Attr(L"href")) {
                doc.links.push_back(*href);
                link = static_cast<int>(doc.links.size()) - 1;
            }
        }
        if (name == L"form") {
            doc.forms.emplace_back();
            form = static_cast<int>(doc.forms.size()) - 1;
            doc.forms.back().action = tag.Get(L"action");
            select = SIZE_MAX;
        } else if (form >= 0 && name == L"input") {
            HtmlForm& f = doc.forms[static_cast<size_t>(form)];
            std::wstring type = Lower(tag.Get(L"type"));
            std::wstring fieldName = tag.Get(L"name");
            bool checked = tag.Attr(L"checked") != nullptr;
            if (type == L"radio") {
                HtmlField* g = Group(&f, fieldName);
                if (g == nullptr) {
                    f.fields.push_back(HtmlField{fieldName, {}, SIZE_MAX, L"", true, true});
                    g = &f.fields.back();
                }
                g->options.push_back(tag.Get(L"value"));
                if (checked) g->chosen = g->options.size() - 1;
                if (hidden == 0)
                    runs.Radio(form, static_cast<int>(g - f.fields.data()), static_cast<int>(g->options.size()) - 1);
            } else if (type == L"checkbox") {
                const std::wstring* v = tag.Attr(L"value");
                f.fields.push_back(HtmlField{fieldName, {}, 0, v != nullptr ? *v : L"on", false, checked});
            } else if (type == L"submit") {
                f.submits.emplace_back(fieldName, tag.Get(L"value"));
            } else if (type != L"button" && type != L"reset" && type != L"image") {
                f.fields.push_back(HtmlField{fieldName, {}, 0, tag.Get(L"value"), false, true});
            }
        } else if (form >= 0 && name == L"select") {
            HtmlForm& f = doc.forms[static_cast<size_t>(form)];
            f.fields.push_back(HtmlField{tag.Get(L"name"), {}, 0, L"", true, true});
            select = f.fields.size() - 1;
            optionSelected = false;
        } else if (form >= 0 && select < doc.forms[static_cast<size_t>(form)].fields.size() && name == L"option") {
            HtmlField* sel = &doc.forms[static_cast<size_t>(form)].fields[select];
            std::wstring value;
            if (const std::wstring* v = tag.Attr(L"value")) {
                value = *v;
            } else {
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
    flush();
    while (!doc.runs.empty() && doc.runs.back().kind != HtmlRun::Word && doc.runs.back().kind != HtmlRun::Radio)
        doc.runs.pop_back();
    for (auto& f : doc.forms)
        for (auto& field : f.fields)
            if (field.multi && field.chosen > field.options.size()) field.chosen = field.options.size();
    return doc;
}

std::wstring FormSubmission(const HtmlForm& form, const std::vector<size_t>& picks) {
    return Submit(form, picks, nullptr);
}

HtmlChoices ParseHtml(const std::wstring& html) {
    HtmlDocument doc = ReadHtml(html);
    HtmlChoices out;
    for (const auto& l : doc.links) AddUnique(&out.links, l);
    for (const auto& f : doc.forms) {
        out.hasForm = true;
        std::wstring def = Submit(f, {}, nullptr);
        if (out.formChoices.empty()) out.defaultSubmission = def;
        AddUnique(&out.formChoices, def);
        for (size_t i = 0; i < f.fields.size(); ++i) {
            if (!f.fields[i].multi) continue;
            for (size_t k = 0; k < f.fields[i].options.size(); ++k) {
                std::vector<size_t> picks(f.fields.size(), SIZE_MAX);
                picks[i] = k;
                AddUnique(&out.formChoices, Submit(f, picks, nullptr));
            }
        }
        for (const auto& b : f.submits) AddUnique(&out.formChoices, Submit(f, {}, &b));
    }
    return out;
}

}  // namespace device::tray
