#pragma once
// The format readers behind open_workbook_file; each puts its own prefix before its failures' texts.

#include <memory>
#include <string>

#include "workbook/workbook.hpp"

namespace corvane::wb {

class PartSource;

// `cancel`, when given, is watched while the workbook opens and while its sheets load.
WorkbookResult<std::unique_ptr<Workbook>> open_xlsx(const std::string& path,  // .xlsx and .xlsm
                                                    const std::atomic<bool>* cancel = nullptr);
WorkbookResult<std::unique_ptr<Workbook>> open_xlsb(const std::string& path,
                                                    const std::atomic<bool>* cancel = nullptr);
WorkbookResult<std::unique_ptr<Workbook>> open_xls(const std::string& path,
                                                   const std::atomic<bool>* cancel = nullptr);
WorkbookResult<std::unique_ptr<Workbook>> open_ods(const std::string& path,
                                                   const std::atomic<bool>* cancel = nullptr);

// An .xlsb workbook from the parts of its package, for tests and fuzzing.
WorkbookResult<std::unique_ptr<Workbook>> open_xlsb_parts(std::unique_ptr<const PartSource> parts,
                                                          const std::atomic<bool>* cancel = nullptr);

// The detail shared by every format for a protected or encrypted workbook.
inline constexpr const char* kPasswordProtected = "Workbook is password protected";

// True when the file at `path` is an OLE2 compound file holding an encrypted OOXML package
// (EncryptionInfo / EncryptedPackage streams).
bool is_encrypted_ooxml_package(const std::string& path);
// True when the file begins with the OLE2 compound-file signature.
bool has_ole2_signature(const std::string& path);

}  // namespace corvane::wb
