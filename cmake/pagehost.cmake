# The development page folder of the source tree, the last place the app looks for
# its page; the page-host library needs it, not only the app's composition root.
target_compile_definitions(wenmar_pagehost PRIVATE WENMAR_DEV_WEB="${CMAKE_SOURCE_DIR}/web")
