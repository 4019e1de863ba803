// The registry store as the other programs of the installation fill it:
// values written by Windows' own reg.exe are read back exactly, and ours are
// found by it.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "platform/settings/SettingsStore.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/WideText.h"

namespace kv {
namespace {

// reg.exe with the arguments; its exit code, -1 when it did not run.
long Reg(const std::wstring& arguments) {
    std::wstring commandLine = L"reg.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nullptr;  // its report is of no use here
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// An application of its own per test, below the same root as "Квелта", and
// gone again afterwards.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        application = "Квелта-тест-" + NewTemporaryName().substr(7);
        store = SettingsFilePath(application);
    }
    void TearDown() override { Reg(L"delete \"HKCU\\" + Widen(store) + L"\" /f"); }
    long Add(const std::string& section, const std::string& name, const std::string& value) {
        return Reg(L"add \"HKCU\\" + Widen(store + "\\" + section) + L"\" /v \"" + Widen(name) +
                   L"\" /d \"" + Widen(value) + L"\" /f");
    }
    std::string application;
    std::string store;
};

TEST_F(RegistryStore, TheKeyIsWhereTheStandardSettingsRoutinesKeepThem) {
    EXPECT_EQ(SettingsFilePath("Квелта"), "Software\\VB and VBA Program Settings\\Квелта");
}

TEST_F(RegistryStore, ValuesWrittenByRegAreReadBackExactly) {
    ASSERT_EQ(Add("Data", "Dir_book", "  C:\\Квелта\\Базы данных  "), 0);
    ASSERT_EQ(Add("Documents\\TTK", "Шаблон", "ТТК, общая"), 0);
    EXPECT_EQ(ReadStoreValue(store, "Data", "Dir_book"), "  C:\\Квелта\\Базы данных  ");
    EXPECT_EQ(ReadStoreValue(store, "Documents\\TTK", "Шаблон"), "ТТК, общая");
    // Absent values, sections and applications are no error.
    EXPECT_EQ(ReadStoreValue(store, "Data", "Dir_temp"), std::nullopt);
    EXPECT_EQ(ReadStoreValue(store, "Documents\\TK", "Шаблон"), std::nullopt);
    EXPECT_EQ(ReadStoreValue(store + "-нет", "Data", "Dir_book"), std::nullopt);
}

TEST_F(RegistryStore, WrittenValuesMakeTheirNestedSectionsAndAreSeenByReg) {
    WriteStoreValue(store, "Documents\\TTKk_prom", "Последний", "D:\\ТТК 2024.dot");
    EXPECT_EQ(ReadStoreValue(store, "Documents\\TTKk_prom", "Последний"), "D:\\ТТК 2024.dot");
    // reg.exe finds it in the nested key, by the same names.
    EXPECT_EQ(Reg(L"query \"HKCU\\" + Widen(store) + L"\\Documents\\TTKk_prom\" /v Последний"), 0);
    EXPECT_NE(Reg(L"query \"HKCU\\" + Widen(store) + L"\\Documents\\TTKk\" /v Последний"), 0);
    WriteStoreValue(store, "Documents\\TTKk_prom", "Последний", "");
    EXPECT_EQ(ReadStoreValue(store, "Documents\\TTKk_prom", "Последний"), "");
}

}  // namespace
}  // namespace kv
