// qor_hook.cpp
