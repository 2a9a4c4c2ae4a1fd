# Tracker core: the tracker, its interface operations, the hit queue, the
# tracking thread, sending, and the library's entry points.
gat_library(tracker
  SOURCES
    ga_tracker.cpp
    hit_queue.cpp
    tracking_thread.cpp
    ga4_destination.cpp
    tracker_services.cpp
    entry_points.cpp
    client_id.cpp
  DEPS
    gat_protocol
    gat_platform_tracker
    gat_platform_sync
    $<TARGET_NAME_IF_EXISTS:gat_guarded_thread>
    $<TARGET_NAME_IF_EXISTS:gat_config>
    $<TARGET_NAME_IF_EXISTS:gat_sysinfo>
    $<TARGET_NAME_IF_EXISTS:gat_transport>
    $<TARGET_NAME_IF_EXISTS:gat_platform_text>)
