// Every path under the stack root, derived from the root alone. Passive: it
// names places; only `ensure` creates anything.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin {

class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path servers_dir() const { return root_ / "servers"; }
  std::filesystem::path server_dir(const std::string& name) const { return servers_dir() / name; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::filesystem::path configs_dir() const { return data_dir() / "configs"; }
  std::filesystem::path config_source_dir(const std::string& slug) const { return configs_dir() / slug; }
  std::filesystem::path hbk_dir() const { return data_dir() / "hbk"; }
  std::filesystem::path backups_dir() const { return data_dir() / "backups"; }
  std::filesystem::path extensions_dir() const { return data_dir() / "extensions"; }
  std::filesystem::path tasks_dir() const { return data_dir() / "tasks"; }
  std::filesystem::path etc_dir() const { return root_ / "etc"; }
  std::filesystem::path tavrin_yaml() const { return etc_dir() / "tavrin.yaml"; }
  std::filesystem::path onec_configs_yaml() const { return etc_dir() / "onec.configs.yaml"; }
  std::filesystem::path rowline_config() const { return etc_dir() / "rowline.config.json"; }
  std::filesystem::path connector_config() const { return etc_dir() / "connector.config.json"; }
  // The bearer token a peer beyond this host must show on the program's own
  // HTTP endpoint; owner-only.
  std::filesystem::path http_token() const { return etc_dir() / "http.token"; }
  std::filesystem::path secrets_dir() const { return root_ / "secrets"; }
  std::filesystem::path secrets_file() const { return secrets_dir() / "secrets.enc"; }
  std::filesystem::path logs_dir() const { return root_ / "logs"; }
  std::filesystem::path audit_log() const { return logs_dir() / "audit.log"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::filesystem::path previous_dir() const { return root_ / "previous"; }
  std::filesystem::path models_dir() const { return root_ / "models"; }

  // Creates the skeleton (idempotent) and restricts `secrets` to its owner.
  // Throws std::filesystem::filesystem_error when a directory cannot be made.
  void ensure() const;

 private:
  std::filesystem::path root_;
};

}  // namespace tavrin
