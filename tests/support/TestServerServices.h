#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "CS_ServerServices.h"

namespace zvtest {

// Stands in for the component server in framework tests: an id range and a
// table of class objects (not owned). Installed for its lifetime.
class TestServerServices : public CS_ServerServices {
public:
    explicit TestServerServices(uint32_t minimum = 0x10000001u, uint32_t maximum = 0x20000000u);
    ~TestServerServices() override;
    TestServerServices(const TestServerServices&) = delete;
    TestServerServices& operator=(const TestServerServices&) = delete;

    void setIdRange(uint32_t minimum, uint32_t maximum);
    void registerClass(const wchar_t* identifier, CS_Class* classObject);

    void getIdRange(uint32_t& minimum, uint32_t& maximum) override;
    bool findClass(const wchar_t* identifier, CS_Class*& classObject) override;

private:
    std::mutex m_mutex;
    uint32_t m_minimum;
    uint32_t m_maximum;
    std::map<std::wstring, CS_Class*> m_classes;
    CS_ServerServices* m_previous;
};

}  // namespace zvtest
