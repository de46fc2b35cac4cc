#pragma once
// How velm uses the App's configuration store: where its file lives, when it
// is read and written, and the names of the service instances it points at.
#include <string>

#include "config/store.hpp"
#include "platform/error.hpp"

namespace velm::configuration {

// Loads the configuration for this invocation: `cfgFile` when given, else the
// search; VELM_ variables; no readable file leads to a first save. Files
// passed over as written by another user get one warning line each.
void initConfig(const std::string& cfgFile);

// Stores velm's own settings (the keys of config/store.hpp, the password never)
// in the file they were read from, else in config.yaml in the first
// configuration folder; every other key that file holds stays as it was.
// Saves take a lock shared by every velm process, and re-read the file under
// it. Prints only notices: a broken file set aside, a token stored outside the
// user's own folder. Says why when it could not save.
[[nodiscard]] Status SaveConfig();

// SaveConfig for callers that go on whatever happens: a missing or
// uncreatable folder is an unrecoverable error, any other failure the line
// "Error writing initial config." with the reason.
void SaveConfigOrReport();

// The `vorn` and `registry` settings as instance names ("local", "production",
// "staging"), or the address itself when it is none of them.
std::string getVornChannel();
std::string getRegistryChannel();

}  // namespace velm::configuration
