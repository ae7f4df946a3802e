// The file-system document classes, found by name: the protocol mappings name a class for
// each protocol, and each protocol registers its class under that name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWFileSystemRep;

struct KWDocumentClass {
    std::string name;  // for example "KWRexecFileSystemRep"
    std::function<std::shared_ptr<KWFileSystemRep>()> create;
    // The protocol's own port, which a connection's name leaves out; none when it has none.
    std::function<uint16_t()> protocolPort = {};
};

class KWDocumentClassRegistry {
public:
    static void registerClass(KWDocumentClass cls);
    static const KWDocumentClass* classNamed(const std::string& name);
    static std::vector<std::string> classNames();
};
