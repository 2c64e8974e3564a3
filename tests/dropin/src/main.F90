program main
  use app
  implicit none
  call report()
end program
