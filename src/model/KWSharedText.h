// A text many entries hold alike (an owner, a group, a link target, an icon's name), kept
// once: every holder of the same bytes shares one string, which goes with its last holder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class KWSharedText {
public:
    KWSharedText() = default;
    explicit KWSharedText(std::string_view text) { assign(text); }

    const std::string& str() const { return text_ ? *text_ : noText(); }
    bool empty() const { return !text_; }
    void assign(std::string_view text);
    void clear() { text_.reset(); }
    bool operator==(std::string_view text) const { return str() == text; }

private:
    static const std::string& noText();
    std::shared_ptr<const std::string> text_;  // none for the empty text
};
