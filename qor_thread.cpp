// qor_thread.cpp
