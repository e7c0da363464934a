// Shared pieces of the model tests: byte strings written as hexadecimal, the
// bytes of a buffer, and a model looked up in the registry.
#pragma once

#include <string>
#include <vector>

#include "mbytebuffer.h"
#include "modelinfo.h"
#include "mrefptr.h"

namespace modeltest {

typedef std::vector<unsigned char> Bytes;

// "1B 21 00" -> {0x1B, 0x21, 0x00}; blanks only separate.
inline Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline Bytes bytesOf(const MByteBuffer& b)
{
    return Bytes(b.getData(), b.getData() + b.getLength());
}

inline Bytes bytesOf(const mutil::MRefPtr<MByteBuffer>& b)
{
    return b ? bytesOf(*b) : Bytes();
}

inline std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// The registry's model for key, or null when none is filed under it.
inline ModelInfo* model(const std::wstring& key)
{
    buildModelRegistry();
    auto it = modelRegistry.find(key);
    return it == modelRegistry.end() ? nullptr : it->second;
}

} // namespace modeltest
