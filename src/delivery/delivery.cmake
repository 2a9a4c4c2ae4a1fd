# Durable delivery: the spool's users above the platform layer (retry
# policy, back-off, batching by destination).
gat_library(delivery
  SOURCES
    retry_policy.cpp
    durable_delivery.cpp
  DEPS gat_platform_spool gat_text)
