// The writer interface: batches of key settings on one configuration file,
// applied to a cached copy of the file's document and written back once by
// iniCommit.
//
// String values are stored quoted, with TAB, LF, CR, double quote and
// backslash escaped (\t \n \r \" \\).  An escaped text longer than 80
// characters is stored in pieces of 80 under "KEY Line0001", "KEY Line0002",
// ..., each quoted by itself, and the plain key is not written; a piece may
// end inside an escape.  Unsigned values are stored in decimal.
//
// Only iniCommit reports anything: whether the batch reached the file.  A
// batch on a file that exists but cannot be read is dropped whole, so the
// file is never replaced by a document that holds only the batch; a batch
// whose save fails is lost and the file keeps its former content.
#ifndef TESSEL_ASRL_CONFIG_INI_WRITER_H
#define TESSEL_ASRL_CONFIG_INI_WRITER_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "visa.h"

void iniSetString(const char* file, const char* section, const char* key, const char* value);
void iniSetU16(const char* file, const char* section, const char* key, ViUInt16 value);
void iniSetU32(const char* file, const char* section, const char* key, ViUInt32 value);
void iniSetIndexedString(const char* file, const char* section, const char* key, ViUInt16 index,
                         const char* value);
void iniSetIndexedU16(const char* file, const char* section, const char* key, ViUInt16 index,
                      ViUInt16 value);
void iniSetIndexedU32(const char* file, const char* section, const char* key, ViUInt16 index,
                      ViUInt32 value);
// true when the batch is in the file now.
bool iniCommit(const char* file);

// For tests: `hook` runs at every save of a batch, after its document was
// loaded and changed and before it is saved (in a record's write, with the
// file's lock held); an empty one (the default) runs nothing.
void IniSetBeforeSaveHook(std::function<void()> hook);

// The stored form of a string value: one quoted piece, or the quoted pieces
// of a value too long for one.
std::vector<std::string> IniEncodeString(std::string_view text);

// The key under which piece `number` (from 1) of a long value is stored.
std::string IniPieceKey(std::string_view key, int number);

#endif  // TESSEL_ASRL_CONFIG_INI_WRITER_H
