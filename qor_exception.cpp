// qor_exception.cpp
