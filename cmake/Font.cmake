# The client draws board images with the bitmap font "./berry.pcf.gz". We ship the
# public-domain misc-fixed 6x13 font of Debian's xfonts-base under that name (see fonts/README).
set(YV_FONT_SOURCE /usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz
    CACHE FILEPATH "gzip-compressed PCF fixed-cell font copied to berry.pcf.gz")
set(YV_FONT ${CMAKE_BINARY_DIR}/berry.pcf.gz)

if(EXISTS ${YV_FONT_SOURCE})
  add_custom_command(OUTPUT ${YV_FONT}
    COMMAND ${CMAKE_COMMAND} -E copy ${YV_FONT_SOURCE} ${YV_FONT}
    DEPENDS ${YV_FONT_SOURCE}
    COMMENT "Copying the board image font to berry.pcf.gz")
  add_custom_target(yv_font ALL DEPENDS ${YV_FONT})
  add_dependencies(yarv yv_font)  # the tests that need it depend on it too
else()
  message(WARNING "Font ${YV_FONT_SOURCE} not found (Debian package xfonts-base; run scripts/install-deps.sh): "
                  "board image export will report the missing font.")
endif()
