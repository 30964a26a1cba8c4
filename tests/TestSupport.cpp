/*
 * Backs the test suites with filters over recorded notify pairs, a serial port that plays a
 * script, and firmware texts turned into images or temporary files. A test fills a TPortScript and
 * hands it to ScriptedOpener. The port made from it takes its answers and its one failure from
 * that script and logs each call back into it. Test and port share the script, so the log can
 * still be read once the port is gone.
 */
#include "tests/TestSupport.h"

#include <sstream>

#include "catalogue/uFWVersions.h"
#include "update/uKVT500CommThread.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

std::vector<int32_t> ValuesOf(const std::vector<TNotifyPair>& pairs, uint32_t nCode)
{
    std::vector<int32_t> values;
    for (const auto& p : pairs)
        if (p.Code == nCode)
            values.push_back(p.Value);
    return values;
}

std::vector<TNotifyPair> WithoutProgress(const std::vector<TNotifyPair>& pairs)
{
    std::vector<TNotifyPair> out;
    for (const auto& p : pairs)
        if (p.Code != ntProgress)
            out.push_back(p);
    return out;
}

std::string Hex(const std::string& sBytes)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < sBytes.size(); ++i) {
        // The cast keeps a byte such as 0x81 from being sign-extended to FFFFFF81. A space, two
        // digits and the terminator fill buf exactly.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<uint8_t>(sBytes[i]));
        s += buf;
    }
    return s;
}

namespace
{

// The call counters belong to the port, while the position in Answers belongs to the script: a
// port opened again counts towards FailAtCall from zero but goes on with the next unread answer.
class TScriptedPort : public TSerialPort
{
public:
    explicit TScriptedPort(std::shared_ptr<TPortScript> script) : FScript(std::move(script))
    {
        FScript->Open = true;
        ++FScript->Opens;
    }
    ~TScriptedPort() override { FScript->Open = false; }

    bool ClearCommError() override { return Call("ClearCommError", "Clear"); }
    bool PurgeComm() override { return Call("PurgeComm", "Purge"); }

    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        std::string bytes(reinterpret_cast<const char*>(pData), nCount);
        nWritten = 0;
        if (!Call("WriteFile", "Write " + Hex(bytes)))
            return false;
        // A short write still succeeds: with WriteLimit 5, a frame of 8 bytes reports 5, and only
        // those 5 enter Written, while Calls shows all 8.
        nWritten = std::min(nCount, FScript->WriteLimit);
        FScript->Written.push_back(bytes.substr(0, nWritten));
        return true;
    }

    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        nRead = 0;
        if (!Call("ReadFile", "Read " + std::to_string(nCount)))
            return false;
        // Each read uses up one whole answer, so bytes beyond nCount are dropped, not kept for the
        // next read. With no answers left, the read succeeds with 0 bytes.
        if (FScript->NextAnswer < FScript->Answers.size()) {
            const std::string& answer = FScript->Answers[FScript->NextAnswer++];
            nRead = static_cast<uint32_t>(std::min<size_t>(nCount, answer.size()));
            std::memcpy(pData, answer.data(), nRead);
        }
        return true;
    }

private:
    bool Call(const std::string& sName, const std::string& sEntry)
    {
        FScript->Calls.push_back(sEntry);
        int& n = FCalls[sName];
        ++n;
        // Only the n-th call fails: with FailOn "ReadFile" and FailAtCall 2, reads 1 and 3
        // succeed. The failed call is in Calls too, as it was logged first.
        return !(FScript->FailOn == sName && n == FScript->FailAtCall);
    }

    std::shared_ptr<TPortScript> FScript;
    std::map<std::string, int> FCalls;
};

}  // namespace

TPortOpener ScriptedOpener(std::shared_ptr<TPortScript> script)
{
    return [script](const std::string& sName, int, const TCancelToken&) -> TPortOpen {
        if (sName != "SCRIPTED") {
            TPortFailure failure;
            failure.Kind = TPortFailureKind::Missing;
            return failure;
        }
        return std::make_unique<TScriptedPort>(script);
    };
}

std::shared_ptr<const TFileImage> FileImageOfText(const std::string& sText)
{
    auto image = std::make_shared<TFileImage>();
    std::istringstream source(sText);
    ReadBl3FileHeader(source, image->Header);
    // Reading the header may leave the stream in a failed state, in which seekg would do nothing.
    source.clear();
    source.seekg(0);
    while (source.peek() != std::char_traits<char>::eof()) {
        std::string line = ReadTextLine(source);
        if (IsImageLine(line))
            image->Lines.push_back(line);
    }
    return image;
}

void ResetProcessState()
{
    FirmwareFileRead = nullptr;
}

TTempFiles::~TTempFiles()
{
    for (const auto& f : FFiles)
        std::remove(f.c_str());
}

std::string TTempFiles::Add(const std::string& sText)
{
    // Process id, object address and file count keep names apart between processes, live objects
    // and the files of one object.
    std::string name = ::testing::TempDir() + "kvt500-" + std::to_string(getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + std::to_string(FFiles.size()) + ".txt";
    std::ofstream(name, std::ios::binary) << sText;
    FFiles.push_back(name);
    return name;
}
