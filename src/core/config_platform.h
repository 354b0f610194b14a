// The platform's part of the configuration services: where the file is and
// how it is found, checked and read (config_posix.cpp, win/config.cpp).  The
// rest of the services in config.cpp is the same everywhere.
#ifndef TESSEL_CORE_CONFIG_PLATFORM_H
#define TESSEL_CORE_CONFIG_PLATFORM_H

#include <memory>
#include <string>

#include "ini_reader.h"
#include "visa.h"

namespace core {

// TESSEL_CONF, else visa.ini where the user's configuration lives; empty
// when there is no such place.
std::string ConfigFilePath();

// The parse of the file at path, shared by every thread and reused while
// the file is unchanged: null when there is no such file.
ViStatus ParseConfigFile(const char* path, std::shared_ptr<const IniFile>* ini);

}  // namespace core

#endif  // TESSEL_CORE_CONFIG_PLATFORM_H
