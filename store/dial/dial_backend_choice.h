// The dial backend that the SMTP service and the console use: pppd, unless System.snm in
// the install directory names a dial script for running without a modem:
//   [Dial]
//   Script=/path/to/script     (the lines ScriptedDialBackend::FromFile reads)
#pragma once

#include <filesystem>
#include <memory>

#include "store/dial/dial_backend.h"

namespace orvex {

std::shared_ptr<DialBackend> ServiceDialBackend(const std::filesystem::path& root);

}  // namespace orvex
