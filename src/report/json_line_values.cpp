/*
 * Picks the wanted scalars out of a log line from the parser's events. The constructor turns the
 * wanted pointers into a lookup table and a set of the objects leading to them. Read resets the
 * per-line state and starts the parser, which calls back here: key extends the pointer and notes
 * in key_ what it names, and the scalar callbacks hand their text to Put, which stores it if key_
 * says so. The next Read overwrites the stored values, so Values() must be used before it.
 */
#include "json_line_values.h"

#include "report_error.h"

namespace kzd {

namespace {

// Every object on the way to `pointer`: "/a", "/a/b" of "/a/b/c".
void AddWays(std::unordered_set<std::string>& ways, const std::string& pointer) {
    // The search starts past the leading slash. A trailing slash makes the object itself a way:
    // "/a/b/" adds "/a" and "/a/b".
    for (std::size_t slash = pointer.find('/', 1); slash != std::string::npos;
         slash = pointer.find('/', slash + 1)) {
        ways.insert(pointer.substr(0, slash));
    }
}

} // namespace

JsonLineValues::JsonLineValues(const std::vector<std::string>& known, std::string checksAt,
                               std::string windowsAt)
    : checksAt_(std::move(checksAt)), windowsAt_(std::move(windowsAt)) {
    for (std::size_t i = 0; i < known.size(); ++i) {
        known_.emplace(known[i], i);
        AddWays(ways_, known[i]);
    }
    AddWays(ways_, checksAt_);
    AddWays(ways_, windowsAt_);
}

bool JsonLineValues::Read(std::string_view line, std::string& error) {
    count_ = 0;
    depth_ = 0;
    arrays_ = 0;
    objects_ = 0;
    underWindows_ = false;
    pointer_.clear();
    open_.clear();
    key_ = Key{};
    error_.clear();
    const bool parsed = nlohmann::json::sax_parse(line.begin(), line.end(), this);
    // error_ is empty when a callback stopped the parse, as for an array or a bare value.
    if (!parsed || objects_ != 1) {
        error = error_.empty() ? std::string("not a JSON object") : error_;
        return false;
    }
    return true;
}

// A wanted null still gives an entry, with empty text, where an absent member gives none.
bool JsonLineValues::null() {
    return Put({});
}
bool JsonLineValues::boolean(bool value) {
    return Put(value ? "yes" : "no");
}
bool JsonLineValues::number_integer(number_integer_t value) {
    return Put(std::to_string(value));
}
bool JsonLineValues::number_unsigned(number_unsigned_t value) {
    return Put(std::to_string(value));
}
bool JsonLineValues::number_float(number_float_t, const string_t& text) {
    return Put(text);
}
bool JsonLineValues::string(string_t& value) {
    return Put(value);
}
bool JsonLineValues::binary(binary_t&) {
    return Put({});
}

// An object that is not followed gets an entry too, as end_object pops one for each.
bool JsonLineValues::start_object(std::size_t) {
    if (depth_ == 0) {
        ++objects_;
    }
    ++depth_;
    // The line itself, or a member on the way to a value wanted.
    open_.push_back({pointer_.size(), depth_ == 1 || (arrays_ == 0 && key_.Way)});
    return true;
}

bool JsonLineValues::key(string_t& key) {
    key_ = Key{};
    if (arrays_ > 0 || !open_.back().Followed) {
        return true; // nothing wanted in there
    }
    // Drops what earlier siblings appended: in the object "/a", after "/a/x/y", the key "b" gives
    // "/a/b".
    pointer_.resize(open_.back().Length);
    // True for direct members only: with checksAt_ "/c/", the open object must be "/c" (2 + 1 ==
    // 3).
    const bool inChecks =
        pointer_.size() + 1 == checksAt_.size() && checksAt_.starts_with(pointer_);
    pointer_ += '/';
    for (const char c : key) { // as RFC 6901 escapes them
        pointer_ += c == '~' ? std::string_view("~0") : c == '/' ? "~1" : std::string_view(&c, 1);
    }
    if (const auto known = known_.find(pointer_); known != known_.end()) {
        key_.Known = known->second;
    }
    key_.Check = inChecks;
    if (inChecks) {
        checkKey_.assign(key);
    }
    key_.Wanted = key_.Check || key_.Known != kNotKnown;
    key_.Way = ways_.contains(pointer_);
    key_.UnderWindows = pointer_.starts_with(windowsAt_);
    return true;
}

bool JsonLineValues::end_object() {
    --depth_;
    open_.pop_back();
    key_ = Key{};
    return true;
}

bool JsonLineValues::start_array(std::size_t) {
    ++depth_;
    ++arrays_;
    return depth_ > 1; // a line that is an array is no log line
}

bool JsonLineValues::end_array() {
    --depth_;
    --arrays_;
    return true;
}

bool JsonLineValues::parse_error(std::size_t, const std::string&,
                                 const nlohmann::detail::exception& error) {
    error_ = "not a JSON object: " + ShownText(error.what(), 200);
    return false;
}

bool JsonLineValues::Put(std::string_view text) {
    if (depth_ == 0) {
        return false; // a bare value, not an object
    }
    if (arrays_ > 0) {
        return true;
    }
    underWindows_ = underWindows_ || key_.UnderWindows;
    if (!key_.Wanted) {
        return true;
    }
    if (count_ == values_.size()) {
        values_.emplace_back();
    }
    // The entry may be left from an earlier line. Check is not cleared for other values, so it
    // counts only while IsCheck is true. A key repeated in the line gives one entry each time.
    Value& value = values_[count_++];
    value.Known = key_.Known;
    value.IsCheck = key_.Check;
    if (key_.Check) {
        value.Check.assign(checkKey_);
    }
    value.Text.assign(text);
    return true;
}

} // namespace kzd
