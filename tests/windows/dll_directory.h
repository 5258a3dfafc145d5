// A fresh directory under the Windows temporary folder holding a copy of Kavrel.dll, and
// a Kavrel.INI beside it when a test writes one. Removed with its files on destruction.
#pragma once

#include <string>

namespace kavrel::wintest {

class DllDirectory {
  public:
    DllDirectory();
    ~DllDirectory();
    DllDirectory(const DllDirectory&) = delete;
    DllDirectory& operator=(const DllDirectory&) = delete;

    // False when the directory or the copy could not be made.
    bool Ready() const { return ready_; }
    const std::string& DllPath() const { return dllPath_; }
    // Writes (or replaces) Kavrel.INI beside the copy; false on failure.
    bool WriteIni(const std::string& content) const;
    void RemoveIni() const;

  private:
    std::string dir_;
    std::string dllPath_;
    std::string iniPath_;
    bool ready_ = false;
};

}  // namespace kavrel::wintest
