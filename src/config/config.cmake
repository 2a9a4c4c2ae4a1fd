# Settings record (install.cfg, version resource) and identity (machine, user
# and client ids in the registry store).
gat_library(config
  SOURCES
    tracker_config.cpp
    settings_report.cpp
    identity.cpp
    user_choice.cpp
  DEPS gat_platform_config gat_platform_md5 gat_platform_hardware gat_platform_sync gat_text)
