# Turns every src/assets/photos/<id>.jpg into a byte array of a generated source file,
# listed in a table of {id, bytes, size} (see catalogue/PhotoStore.h).
file(GLOB MP_PHOTO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/assets/photos/*.jpg)
set(MP_PHOTOS_SOURCE ${CMAKE_BINARY_DIR}/generated/EmbeddedPhotos.cpp)
add_custom_command(
  OUTPUT ${MP_PHOTOS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${MP_PHOTOS_SOURCE}
          -DPHOTO_DIR=${CMAKE_SOURCE_DIR}/src/assets/photos
          -P ${CMAKE_SOURCE_DIR}/cmake/GeneratePhotos.cmake
  DEPENDS ${MP_PHOTO_FILES} ${CMAKE_SOURCE_DIR}/cmake/GeneratePhotos.cmake
  COMMENT "Embedding photos")
