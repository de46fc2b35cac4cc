// velm's services on 127.0.0.1, for the demo and for trying velm out without
// the real ones: a package registry serving a folder, a Vorn service with one
// account, and a crash-report sink. Prints where each listens, then "ready",
// and serves until it is interrupted or terminated.
//
//   velm-local-services --registry-folder DIR [--account EMAIL:PASSWORD]
//                       [--upstream-registry URL]
//
// With --upstream-registry, packages the folder does not hold (the npm
// packages a template's project needs besides the kit's own) are fetched
// from URL, an npm registry such as https://registry.npmjs.org, and passed on.
#include <httplib.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signals.hpp"
#include "support/registry_fake.hpp"
#include "support/sentry_sink.hpp"
#include "support/vorn_fake.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: velm-local-services --registry-folder DIR [--account EMAIL:PASSWORD] [--upstream-registry URL]\n";
constexpr const char* kDemoAccount = "demo@vantile.test:demo-password";

struct Options {
  fs::path registryFolder;
  std::string email;
  std::string password;
  std::string upstreamRegistry;
};

bool ParseAccount(std::string_view account, Options& options) {
  const std::size_t colon = account.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == account.size()) {
    return false;
  }
  options.email = account.substr(0, colon);
  options.password = account.substr(colon + 1);
  return true;
}

bool ParseOptions(const std::vector<std::string_view>& args, Options& options) {
  if (!ParseAccount(kDemoAccount, options)) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--registry-folder") {
      options.registryFolder = args[i + 1];
    } else if (args[i] == "--upstream-registry") {
      options.upstreamRegistry = args[i + 1];
    } else if (args[i] == "--account") {
      if (!ParseAccount(args[i + 1], options)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return args.size() % 2 == 0 && !options.registryFolder.empty();
}

// Asks `upstream` for the same path and passes its answer on. Package
// documents keep their own archive addresses, so the archives come straight
// from the upstream registry. A client per request: yarn asks for many
// documents at once.
void PassOn(const std::string& upstream, const httplib::Request& request, httplib::Response& response) {
  httplib::Client client(upstream);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Headers headers;
  if (request.has_header("Accept")) {
    headers.emplace("Accept", request.get_header_value("Accept"));
  }
  const httplib::Result answer = client.Get(request.path, headers);
  if (!answer) {
    std::cerr << "velm-local-services: " << upstream << request.path << ": "
              << httplib::to_string(answer.error()) << "\n";
    response.status = 502;
    return;
  }
  response.status = answer->status;
  const std::string type = answer->has_header("Content-Type") ? answer->get_header_value("Content-Type")
                                                              : "application/octet-stream";
  response.set_content(answer->body, type);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc), options)) {
    std::cerr << kUsage;
    return 2;
  }
  std::error_code error;
  if (!fs::is_directory(options.registryFolder, error)) {
    std::cerr << "velm-local-services: " << options.registryFolder << " is not a folder\n";
    return 1;
  }
  // Before the servers start their threads, so that every thread leaves the
  // stop signals to the wait below.
  velm::platform::BlockStopSignals();
  try {
    velm::testing::RegistryFake registry;
    registry.ServeFolder(fs::canonical(options.registryFolder));
    if (!options.upstreamRegistry.empty()) {
      registry.SetFallback([upstream = options.upstreamRegistry](const httplib::Request& request,
                                                                 httplib::Response& response) {
        PassOn(upstream, request, response);
      });
    }
    velm::testing::VornFake vorn;
    vorn.AddAccount(options.email, options.password);
    velm::testing::SentrySink sentry;

    std::cout << "registry " << registry.BaseUrl() << "\n"
              << "vorn " << vorn.BaseUrl() << "\n"
              << "sentry " << sentry.Dsn() << "\n"
              << "account " << options.email << "\n"
              << "ready" << std::endl;
    velm::platform::WaitForStopRequest();
    std::cout << "stopping: " << sentry.Events().size() << " crash report(s) received" << std::endl;
  } catch (const std::exception& failure) {
    std::cerr << "velm-local-services: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
