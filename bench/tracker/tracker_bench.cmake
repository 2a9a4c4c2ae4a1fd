# What a host pays per hit (TrackEvent latency, memory per queued hit) and
# the payload side (BuildPayload, UrlEncode against curl_easy_escape).
gat_bench(tracker SOURCES tracker_bench.cpp DEPS gat_tracker CURL::libcurl)
