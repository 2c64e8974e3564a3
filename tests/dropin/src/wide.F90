module wide
  implicit none
contains
  function width_name() result(s)
    character(len=6) :: s
    s = 'wide'
  end function
end module
