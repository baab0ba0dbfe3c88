# cmake -DOUT=file.cpp -DROOT=dir -DFILES=a,b -P embed_files.cmake
#
# Writes the files (paths relative to ROOT, which are also their names in the table) as byte arrays and the
# table demo_assets of demo_assets.h.
set(text "// The demo card's GUI assets, as the build made them (tools/demo_assets/CMakeLists.txt).\n\n")
string(APPEND text "#include \"demo_assets.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(name ${FILES})
  file(READ ${ROOT}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 16 bytes a line.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "\nconst uint8_t data_${index}[${size}] = {\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${name}\", data_${index}, sizeof(data_${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\n} // namespace\n\nconst DemoAsset demo_assets[] = {\n${table}};\n")
string(APPEND text "const size_t demo_asset_count = sizeof(demo_assets) / sizeof(demo_assets[0]);\n")
file(WRITE ${OUT} "${text}")
