# A Debian package of the installed layout (cpack -G DEB in the build folder). Its library
# dependencies come from dpkg-shlibdeps' scan of the programs. No scan can find fonts: a Japanese
# face is a dependency by name, since without one four of the window's labels are boxes; the
# Tahoma-compatible face is only recommended, since any sans-serif face stands in for it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vospera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vospera developers <developers@vospera.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a picture into a picture of colour stripes")
set(CPACK_PACKAGE_DESCRIPTION
  "Vospera cuts a picture into a grid of cells and paints every cell as two
vertical stripes: a primary colour and its complement (red and cyan, green and
magenta, or blue and yellow), whose strengths come from the cell's average
colour. Gap bands in a background colour may separate the rows. The window
reads and writes BMP files; the batch tool vospera-stripes stripes many files
from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VOSPERA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack adds the scanned libraries to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-japanese-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
include(CPack)
