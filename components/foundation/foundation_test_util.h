// Helpers shared by the tests of the component foundation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "common/contrib/iowrap/raw_zstream.h"
#include "components/foundation/olap_exceptions.h"

namespace Quorvelcube::testing {

// Runs f, which must throw an E; returns a copy of what it threw (as an E).
template <class E> E catch_exception(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const vcl::Exception& e) {
        ADD_FAILURE() << "threw " << e.ClassName() << ": " << e.Message();
        return E();
    }
    ADD_FAILURE() << "nothing thrown";
    return E();
}

// The class name, code and message of a component exception f throws.
struct Raised {
    std::string cls;
    int32_t code = 0;
    std::string message;
    friend bool operator==(const Raised&, const Raised&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Raised& r) {
        return os << r.cls << " " << r.code << " \"" << r.message << "\"";
    }
};

inline Raised raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const OLAPException& e) {
        return {e.ClassName(), e.Code(), e.Message()};
    } catch (const vcl::Exception& e) {
        return {e.ClassName(), 0, e.Message()};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

inline std::string gzip(const std::string& data) {
    std::ostringstream out;
    vorn::raw_basic_zstream<vorn::raw_ostream> z(out, "w9");
    z.write(data.data(), data.size());
    z.close();
    return out.str();
}

inline std::string base64(const std::string& data) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= uint8_t(data[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < data.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? abc[v & 63] : '=';
    }
    return out;
}

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A localised block "ML\r\n" with the given entry area (key\0text\0...).
inline std::string message_block(const std::string& code, const std::string& area, uint32_t count) {
    std::string b = "ML\r\n" + code;
    b.append(4 - code.size(), '\0');
    return b + le32(0) + le32(count) + le32(static_cast<uint32_t>(area.size())) + area;
}

} // namespace Quorvelcube::testing
