# Tracker core: the tracker, its interface operations, the hit queue, the
# tracking thread, sending, and the library's entry points.
gat_library(tracker
  SOURCES
    ga_tracker.cpp
    hit_queue.cpp
    tracking_thread.cpp
    ga4_destination.cpp
    durable_destination.cpp
    tracker_services.cpp
    tracker_statistics.cpp
    tracker_diagnostics.cpp
    entry_points.cpp
    c_api.cpp
  DEPS
    gat_protocol
    gat_delivery
    gat_platform_shellpath
    gat_platform_log
    gat_guarded_thread
    gat_config
    gat_sysinfo
    gat_transport
    gat_platform_message_queue
    gat_platform_system_name
    gat_platform_sync
    gat_text)
