# A Debian package of the installed layout (cpack -G DEB in the build folder). Its dependencies
# come from dpkg-shlibdeps' scan of the two programs; only the fonts the window prefers, which no
# library scan can find, are recommended by name.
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, fonts-ipafont-gothic")
include(CPack)
