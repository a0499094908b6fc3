# JUCE's LV2 description gives the maintainer a homepage and an e-mail address even when the
# product has neither; empty, they read as <>, which resolves to the description file itself, so
# hosts show its path as the author's address. Without them the maintainer is named by name alone.
# Run as: cmake -DTTL_FILE=.../dsp.ttl -P DropEmptyLv2Addresses.cmake
file(READ "${TTL_FILE}" description)
string(REGEX REPLACE "[ \t]*foaf:(homepage|mbox) <> ;\n" "" description "${description}")
file(WRITE "${TTL_FILE}" "${description}")
