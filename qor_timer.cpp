// qor_timer.cpp
