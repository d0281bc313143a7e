# Run by CPack after it made the archive (CPACK_POST_BUILD_SCRIPTS): the
# archive made again from the same staged tree with fixed entry order and
# times, its bill of materials beside it, and SHA256SUMS of both.
include(${CPACK_TVX_SOURCE_DIR}/cmake/Run.cmake)
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
set(sums "")
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  # CPack makes the archive in its staging place, then copies it beside the
  # bill and the sums.
  set(dir "${CPACK_PACKAGE_DIRECTORY}")
  get_filename_component(name "${archive}" NAME)
  get_filename_component(stem "${archive}" NAME_WLE)
  run("${CPACK_TVX_PYTHON}" "${CPACK_TVX_SOURCE_DIR}/packaging/windows/archive.py"
      --tree "${tree}" --out "${archive}" --epoch "${CPACK_TVX_SOURCE_DATE_EPOCH}")
  run("${CPACK_TVX_PYTHON}" "${CPACK_TVX_SOURCE_DIR}/packaging/third_party.py" sbom
      --facts "${CPACK_TVX_THIRD_PARTY_FACTS}" --tree "${tree}" --name "${name}"
      --version "${CPACK_PACKAGE_VERSION}" --copyright "${CPACK_TVX_COPYRIGHT}"
      --epoch "${CPACK_TVX_SOURCE_DATE_EPOCH}" --out "${dir}/${stem}.spdx.json")
  # The archive is copied here after this script: its sum is taken where it is.
  file(SHA256 "${archive}" hash)
  string(APPEND sums "${hash}  ${name}\n")
  file(SHA256 "${dir}/${stem}.spdx.json" hash)
  string(APPEND sums "${hash}  ${stem}.spdx.json\n")
  file(WRITE "${dir}/SHA256SUMS" "${sums}")
  message(STATUS "${name}: entries in fixed order and times; ${stem}.spdx.json and SHA256SUMS beside it")
endforeach()
