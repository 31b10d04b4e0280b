#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kzd {

// The scalar values of one JSON Lines object that the report reads, each as the CSV log
// writes it ("yes" and "no", numbers as their text in the line, null as nothing), read
// without building the object. A value is kept only where its JSON pointer is one of
// `Known` or a check's (directly under `ChecksAt`); a key on no way to one of those is
// not followed, so no value carries the path to it, and the memory a line takes stays
// within a few times its length whatever its keys. Values inside arrays have no use here
// and are skipped.
class JsonLineValues final : public nlohmann::json_sax<nlohmann::json> {
public:
    static constexpr std::size_t kNotKnown = static_cast<std::size_t>(-1);
    struct Value {
        std::size_t Known = kNotKnown; // index into the pointers given
        bool IsCheck = false;
        std::string Check; // a check's key
        std::string Text;
    };

    // `known`: the pointers wanted; `checksAt`: the object the checks are in, with its
    // trailing '/'; `windowsAt`: the same for the limits, which the line has when it has
    // any value under it.
    JsonLineValues(const std::vector<std::string>& known, std::string checksAt,
                   std::string windowsAt);

    // Reads one line; false, with `error` set, when it is not one JSON object.
    bool Read(std::string_view line, std::string& error);
    std::span<const Value> Values() const { return {values_.data(), count_}; }
    // Whether the line has a value under `windowsAt`.
    bool UnderWindows() const { return underWindows_; }

    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t&) override;
    bool start_object(std::size_t) override;
    bool key(string_t& key) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override;

private:
    // What the last key read names.
    struct Key {
        bool Wanted = false; // a value there is kept
        std::size_t Known = kNotKnown;
        bool Check = false;
        bool Way = false;          // an object there may hold a value wanted
        bool UnderWindows = false; // it is under windowsAt
    };
    struct Open {
        std::size_t Length = 0; // the pointer's length at this object
        bool Followed = false;  // its members are looked at
    };

    bool Put(std::string_view text);

    std::unordered_map<std::string, std::size_t> known_;
    std::unordered_set<std::string> ways_; // the objects on the way to a known pointer
    std::string checksAt_;
    std::string windowsAt_;
    std::vector<Value> values_; // the first count_ are this line's; kept to reuse their room
    std::size_t count_ = 0;
    std::size_t depth_ = 0;
    std::size_t arrays_ = 0;
    std::size_t objects_ = 0;
    bool underWindows_ = false;
    std::string pointer_;  // of the last key followed
    std::string checkKey_; // the last key of a check
    std::vector<Open> open_;
    Key key_;
    std::string error_;
};

} // namespace kzd
